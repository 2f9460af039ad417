// The desktop shell: one GTK window (X11) holding the web view with the
// embedded page. Run holds the main thread in the GTK loop until Quit; the
// hooks run as the application object expects: OnStartup on a task of its
// own as the loop starts, OnDomReady on the main thread when the page has
// loaded (then the window is shown), OnShutdown on the main thread after the
// loop. Closing the window only hides it while a tray shows the program
// (closeHides); otherwise it minimises it, so the program stays reachable.
//
// Threads: Run on the process's main thread; every app::Shell method from any
// thread (see app/desktop/shell.h).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/dispatch.h"
#include "app/desktop/shell.h"
#include "base/result.h"
#include "platform/desktop/main_thread.h"

namespace desktop {

struct ShellOptions {
  std::string title = "Sorvane X";
  app::WindowSize size{920, 660};
  app::WindowSize minSize{520, 560};
  GdkRGBA background{31 / 255.0, 31 / 255.0, 33 / 255.0, 1.0};
  std::string profileDir;  // web-view profile; empty: $XDG_DATA_HOME/SorvaneX/webview
};

struct ShellHooks {
  std::function<void(app::Shell*)> onStartup;
  std::function<void(app::Shell*)> onDomReady;
  std::function<void(app::Shell*)> onShutdown;
  // True while a tray icon can bring the window back (main thread).
  std::function<bool()> closeHides;
  // Serves one page call; done may be called from any thread, once.
  std::function<void(std::string method, nlohmann::json args, app::Dispatch::Done done)> call;
};

class GtkShell final : public app::Shell {
 public:
  GtkShell(ShellOptions options, ShellHooks hooks);
  ~GtkShell() override;

  // Errors: "cannot open display: <name>".
  base::Result<void> Run();

  void Emit(const std::string& name, const nlohmann::json& payload) override;
  void EmitEach(const std::string& name, const std::vector<nlohmann::json>& payloads) override;
  void Quit() override;
  void Show() override;
  void Hide() override;
  void SetSize(app::WindowSize s) override;
  app::WindowSize Size() override;
  void SetMinSize(app::WindowSize s) override;
  void SetPosition(app::WindowPos p) override;
  app::WindowPos Position() override;
  void Centre() override;
  void SetAlwaysOnTop(bool on) override;
  std::vector<app::Screen> Screens() override;
  bool MaximisedOrFullScreen() override;
  std::string OpenFile(const app::FileDialog& d) override;
  std::string SaveFile(const app::FileDialog& d) override;
  bool Ask(const std::string& title, const std::string& message) override;
  base::Result<std::string> AskButtons(const app::Question& q) override;
  void OpenURL(const std::string& url) override;

  // The window's close button (main thread).
  void onCloseRequest();

 private:
  void build();
  void onPageLoaded(bool ok);
  void beginDrag();
  std::string fileDialog(const app::FileDialog& d, bool save);
  // Main thread. One run of the toolkit's chooser: the chosen path or "".
  std::string runFileChooser(const app::FileDialog& d, bool save, const std::string& folder,
                             const std::string& name);
  // Main thread. Asks whether an existing file may be replaced.
  bool confirmReplace(const std::string& path);

  ShellOptions opts_;
  ShellHooks hooks_;
  MainThread main_;
  std::thread startup_;
  // Main thread only:
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  bool domReady_ = false;
  bool shown_ = false;  // Show() ran
  struct Press {
    int button = 0;
    int x = 0, y = 0;
    guint32 time = 0;
  } lastPress_;
};

}  // namespace desktop
