/*
 * Runs the program's GTK window around the page view. Run brings up GTK on X11, builds the window
 * and page, starts the startup hook on a control thread, and holds the main loop until a quit.
 * Afterwards it joins that thread, runs the shutdown hook, destroys the window and drains the
 * pending events. Methods that other threads call reach the widgets through main_: post for work
 * nobody waits on, call for work whose result is awaited, with a fallback value as its second
 * argument. Dialogs, questions and window geometry all go that way.
 */
#include "platform/desktop/gtk_shell.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "base/rt.h"
#include "platform/desktop/file_filter.h"
#include "platform/desktop/page_view.h"

namespace desktop {

namespace {

// Empty variables count as unset; with HOME=/home/u and no XDG_DATA_HOME the profile is
// /home/u/.local/share/SorvaneX/webview.
std::string defaultProfileDir() {
  namespace fs = std::filesystem;
  fs::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = fs::path(h) / ".local" / "share";
  else
    base = fs::temp_directory_path();
  return (base / "SorvaneX" / "webview").string();
}

// The source stays installed until Run removes it after the loop.
gboolean quitOnSignal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// TRUE stops the default handler, so the close button never destroys the window; onCloseRequest
// hides or minimises it instead.
gboolean closeRequested(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShell*>(self)->onCloseRequest();
  return TRUE;
}

// FALSE lets the press go on to the page; the handler only records it.
gboolean notePress(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* p = static_cast<std::function<void(GdkEventButton*)>*>(data);
  (*p)(e);
  return FALSE;
}

}  // namespace

GtkShell::GtkShell(ShellOptions options, ShellHooks hooks) : opts_(std::move(options)), hooks_(std::move(hooks)) {
  if (opts_.profileDir.empty()) opts_.profileDir = defaultProfileDir();
}

GtkShell::~GtkShell() {
  if (startup_.joinable()) startup_.join();
}

base::Result<void> GtkShell::Run() {
  // GDK may open only an X11 display, so without one the start fails and the error names DISPLAY.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* d = std::getenv("DISPLAY");
    return base::errorf("cannot open display: {}", d ? d : "");
  }
  base::setThreadRole(base::ThreadRole::Main);
  // Attached before build(), which hands main_ to the page view and calls SetMinSize through it.
  main_.attach();
  build();
  // A termination request ends the program as its own quit paths do, with OnShutdown.
  const guint sigTerm = g_unix_signal_add(SIGTERM, quitOnSignal, nullptr);
  const guint sigInt = g_unix_signal_add(SIGINT, quitOnSignal, nullptr);
  loadPage(view_);
  // The startup hook runs on a control thread while gtk_main serves the window, so the hook's
  // calls into the shell through main_ can be answered.
  startup_ = std::thread([this] {
    base::setThreadRole(base::ThreadRole::Control);
    if (hooks_.onStartup) hooks_.onStartup(this);
  });
  gtk_main();
  g_source_remove(sigTerm);
  g_source_remove(sigInt);
  // Closed before the join, since the loop that ran posted work has stopped.
  main_.close();
  startup_.join();
  // The shutdown hook runs after the startup thread has ended and while the window still exists.
  if (hooks_.onShutdown) hooks_.onShutdown(this);
  gtk_widget_destroy(window_);
  window_ = view_ = nullptr;
  // Dispatches the remaining events, those of the destroy among them, without blocking, until none
  // is left.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return {};
}

void GtkShell::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, opts_.title.c_str());
  gtk_window_set_default_size(w, opts_.size.w, opts_.size.h);
  gtk_window_set_resizable(w, TRUE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  SetMinSize(opts_.minSize);
  g_signal_connect(window_, "delete-event", G_CALLBACK(closeRequested), this);

  PageViewHooks h;
  h.call = hooks_.call;
  h.loaded = [this](bool ok) { onPageLoaded(ok); };
  h.dragWindow = [this] { beginDrag(); };
  h.openExternal = [this](const std::string& url) { OpenURL(url); };
  h.quit = [this] { Quit(); };
  view_ = createPageView(opts_.profileDir, opts_.background, std::move(h), main_);
  // Owned by the signal connection and deleted by its destroy notify; it keeps the last press so a
  // drag the page asks for can start from that button, position and time.
  auto* note = new std::function<void(GdkEventButton*)>([this](GdkEventButton* e) {
    lastPress_ = {static_cast<int>(e->button), static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time};
  });
  g_signal_connect_data(view_, "button-press-event", G_CALLBACK(notePress), note,
                        [](gpointer p, GClosure*) { delete static_cast<std::function<void(GdkEventButton*)>*>(p); },
                        GConnectFlags(0));
  gtk_container_add(GTK_CONTAINER(window_), view_);
  gtk_widget_show(view_);
}

void GtkShell::onCloseRequest() {
  // Hidden only when closeHides says so (in main, when a tray watcher can bring it back);
  // otherwise minimised.
  if (hooks_.closeHides && hooks_.closeHides())
    gtk_widget_hide(window_);
  else
    gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkShell::onPageLoaded(bool ok) {
  // Only the first load counts: a later load neither runs onDomReady again nor shows the window
  // again.
  if (domReady_) return;
  domReady_ = true;
  // onDomReady runs only on success, but the window is shown after a failed load as well.
  if (ok && hooks_.onDomReady) hooks_.onDomReady(this);
  // A window a start already showed (in the mini mixer) stays as the user
  // has left it meanwhile, minimised or hidden.
  if (shown_) return;
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkShell::beginDrag() {
  // A move starts only from a button-1 press recorded on the view.
  if (lastPress_.button != 1) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), lastPress_.button, lastPress_.x, lastPress_.y, lastPress_.time);
}

void GtkShell::Emit(const std::string& name, const nlohmann::json& payload) { EmitEach(name, {payload}); }

void GtkShell::EmitEach(const std::string& name, const std::vector<nlohmann::json>& payloads) {
  // The name and payloads are copied into the task because it runs later on the main thread; once
  // the view is gone the event is dropped.
  main_.post([this, name, payloads] {
    if (view_) emitToPage(view_, name, payloads);
  });
}

void GtkShell::Quit() {
  // Posted, so any thread, the page's own quit included, can end the loop.
  main_.post([] { gtk_main_quit(); });
}

void GtkShell::Show() {
  main_.call([this] {
    // shown_ tells onPageLoaded that a start already showed the window, so the first load leaves
    // it as the user has it.
    shown_ = true;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  });
}

void GtkShell::Hide() {
  main_.call([this] { gtk_widget_hide(window_); });
}

void GtkShell::SetSize(app::WindowSize s) {
  // Sizes below 1 are raised to 1; {0, 300} resizes to 1 by 300.
  main_.call([this, s] { gtk_window_resize(GTK_WINDOW(window_), std::max(1, s.w), std::max(1, s.h)); });
}

app::WindowSize GtkShell::Size() {
  return main_.call<app::WindowSize>(
      [this] {
        app::WindowSize s;
        gtk_window_get_size(GTK_WINDOW(window_), &s.w, &s.h);
        return s;
      },
      {});
}

void GtkShell::SetMinSize(app::WindowSize s) {
  main_.call([this, s] {
    GdkGeometry g{};
    g.min_width = s.w;
    g.min_height = s.h;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
  });
}

void GtkShell::SetPosition(app::WindowPos p) {
  main_.call([this, p] { gtk_window_move(GTK_WINDOW(window_), p.x, p.y); });
}

app::WindowPos GtkShell::Position() {
  return main_.call<app::WindowPos>(
      [this] {
        app::WindowPos p;
        gtk_window_get_position(GTK_WINDOW(window_), &p.x, &p.y);
        return p;
      },
      {});
}

bool GtkShell::MaximisedOrFullScreen() {
  // False before the window is realised, since there is no GdkWindow to ask.
  return main_.call<bool>(
      [this] {
        GdkWindow* gw = gtk_widget_get_window(window_);
        return gw != nullptr &&
               (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
      },
      false);
}

void GtkShell::Centre() {
  main_.call([this] {
    GdkDisplay* d = gtk_widget_get_display(window_);
    GdkWindow* gw = gtk_widget_get_window(window_);
    // The monitor holding the window, else the primary one, else the first; with none the window
    // stays where it is.
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return;
    GdkRectangle wa;
    gdk_monitor_get_workarea(m, &wa);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    // Centred in the work area, clamped at its left and top edges: a 600-wide window in a
    // 1920-wide area at x 0 goes to x 660, and a window wider than the area goes to x 0.
    gtk_window_move(GTK_WINDOW(window_), wa.x + std::max(0, (wa.width - w) / 2), wa.y + std::max(0, (wa.height - h) / 2));
  });
}

void GtkShell::SetAlwaysOnTop(bool on) {
  main_.call([this, on] { gtk_window_set_keep_above(GTK_WINDOW(window_), on); });
}

std::vector<app::Screen> GtkShell::Screens() {
  return main_.call<std::vector<app::Screen>>(
      [] {
        std::vector<app::Screen> out;
        GdkDisplay* d = gdk_display_get_default();
        // d is tested on each turn, so without a default display the list is empty.
        for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i) {
          GdkMonitor* m = gdk_display_get_monitor(d, i);
          GdkRectangle g, wa;
          gdk_monitor_get_geometry(m, &g);
          gdk_monitor_get_workarea(m, &wa);
          out.push_back({g.x, g.y, g.width, g.height, wa.x, wa.y, wa.width, wa.height,
                         static_cast<bool>(gdk_monitor_is_primary(m))});
        }
        return out;
      },
      {});
}

std::string GtkShell::fileDialog(const app::FileDialog& d, bool save) {
  return main_.call<std::string>(
      [&] {
        // Repeats until a cancel, a name that completion leaves unchanged, a completed name that
        // does not exist, or a yes to replacing it.
        std::string folder = d.defaultDir, name = d.defaultName;
        for (;;) {
          const std::string chosen = runFileChooser(d, save, folder, name);
          if (!save || chosen.empty()) return chosen;
          // The toolkit asked about the name as typed; the program adds its
          // extension afterwards, so a file under the completed name would
          // be replaced without a question.
          const std::string path = app::completedPath(d, chosen);
          if (path == chosen || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS) || confirmReplace(path)) return path;
          // Replacing was refused: the chooser reopens in the chosen file's folder with the name
          // as typed.
          gchar* dir = g_path_get_dirname(chosen.c_str());
          gchar* base = g_path_get_basename(chosen.c_str());
          folder = dir;
          name = base;
          g_free(dir);
          g_free(base);
        }
      },
      {});
}

std::string GtkShell::runFileChooser(const app::FileDialog& d, bool save, const std::string& folder,
                                     const std::string& name) {
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      d.title.c_str(), GTK_WINDOW(window_), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, d.filterName.c_str());
  // The toolkit's globs are case-sensitive, so each letter comes as [xX] to match either case.
  for (const auto& glob : filterGlobs(d.filterPattern)) gtk_file_filter_add_pattern(f, glob.c_str());
  gtk_file_chooser_add_filter(fc, f);
  if (!folder.empty()) gtk_file_chooser_set_current_folder(fc, folder.c_str());
  if (save) {
    // The toolkit's own question covers the name as typed; fileDialog asks again for the completed
    // name.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
  }
  std::string path;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
    // A null filename leaves the result empty, the same answer as a cancel.
    if (char* p = gtk_file_chooser_get_filename(fc)) {
      path = p;
      g_free(p);
    }
  }
  g_object_unref(dlg);
  return path;
}

bool GtkShell::confirmReplace(const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  GtkWidget* dlg = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "A file named \u201c%s\u201d already exists. "
                                          "Do you want to replace it?", base);
  g_free(base);
  gtk_dialog_add_buttons(GTK_DIALOG(dlg), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
  // Cancel is the default, so Enter never replaces.
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_CANCEL);
  const bool replace = gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dlg);
  return replace;
}

std::string GtkShell::OpenFile(const app::FileDialog& d) { return fileDialog(d, false); }
std::string GtkShell::SaveFile(const app::FileDialog& d) { return fileDialog(d, true); }

bool GtkShell::Ask(const std::string& title, const std::string& message) {
  return main_.call<bool>(
      [&] {
        GtkWidget* dlg = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                GTK_BUTTONS_YES_NO, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
        // Closing the dialog without an answer counts as no.
        const bool yes = gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_YES;
        gtk_widget_destroy(dlg);
        return yes;
      },
      false);
}

base::Result<std::string> GtkShell::AskButtons(const app::Question& q) {
  return main_.call<base::Result<std::string>>(
      [&]() -> base::Result<std::string> {
        if (!window_) return base::Error{"no window for the question"};
        GtkWidget* dlg = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                GTK_BUTTONS_NONE, "%s", q.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dlg), q.title.c_str());
        // Response k is button k; Esc and the close button answer a
        // negative response, which is no button.
        for (std::size_t k = 0; k < q.buttons.size(); ++k) {
          gtk_dialog_add_button(GTK_DIALOG(dlg), q.buttons[k].c_str(), static_cast<int>(k));
        }
        // Button 0 is the default response, the one Enter gives.
        if (!q.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dlg), 0);
        const int r = gtk_dialog_run(GTK_DIALOG(dlg));
        gtk_widget_destroy(dlg);
        // Esc, the close button, or a response outside the buttons gives an empty string, not an
        // error.
        if (r < 0 || static_cast<std::size_t>(r) >= q.buttons.size()) return std::string();
        return q.buttons[static_cast<std::size_t>(r)];
      },
      base::Error{"the window is gone"});
}

void GtkShell::OpenURL(const std::string& url) {
  // Only http and https links are launched; anything else from the page is dropped without a word.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return;
  main_.post([url] {
    GError* err = nullptr;
    // A failed launch is not reported; its error is only freed.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err) && err) g_error_free(err);
  });
}

}  // namespace desktop
