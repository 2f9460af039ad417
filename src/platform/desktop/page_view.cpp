#include "platform/desktop/page_view.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/bridge/page_files.h"
#include "platform/desktop/gl_renderer.h"

namespace desktop {

namespace {

constexpr std::string_view kOrigin = "sov://app/";

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool isOwnPage(WebKitWebView* v) {
  const char* uri = webkit_web_view_get_uri(v);
  return uri && startsWith(uri, kOrigin);
}

// Everything the view's signal handlers need; freed with the view.
struct ViewState {
  PageViewHooks hooks;
  MainThread* main = nullptr;
  WebKitWebView* view = nullptr;
  gint64 lastCrash = 0;  // monotonic µs; 0 before the first
};

void serveScheme(WebKitURISchemeRequest* req, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  const char* path = webkit_uri_scheme_request_get_path(req);
  const app::page::File* f = nullptr;
  if (uri && startsWith(uri, kOrigin) && path) f = app::page::find(std::string_view(path).substr(path[0] == '/'));
  if (!f) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "404 page not found");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  GInputStream* in = g_memory_input_stream_new_from_data(f->data.data(), static_cast<gssize>(f->data.size()), nullptr);
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(in, static_cast<gint64>(f->data.size()));
  webkit_uri_scheme_response_set_content_type(res, std::string(f->mime).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Security-Policy", std::string(app::page::kContentSecurityPolicy).c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(res, h);
  webkit_uri_scheme_request_finish_with_response(req, res);
  g_object_unref(res);
  g_object_unref(in);
}

// One pending page call: the reply object and the value whose context the
// answer is built in, kept until the answer is back on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCValue* message;
};

// An answer crosses as its JSON text, parsed by the page. Built as objects
// here, every answer (levels ten times a second) became garbage in this
// process's own JavaScript heap, whose collections started and ended eight
// helper threads each time and whose memory grew by megabytes an hour.
void answer(PendingReply p, const app::CallResult& r) {
  if (r.ok()) {
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(p.message), app::toPageJson(r.value()).c_str());
    webkit_script_message_reply_return_value(p.reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(p.reply, r.error().text.c_str());
  }
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.message);
}

gboolean onCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* st = static_cast<ViewState*>(data);
  PendingReply p{webkit_script_message_reply_ref(reply), JSC_VALUE(g_object_ref(value))};
  if (!isOwnPage(st->view)) {
    answer(p, base::Error{"not allowed"});
    return TRUE;
  }
  base::Result<nlohmann::json> read = nlohmann::json();
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    read = app::readPageMessage(text);
    g_free(text);
  }
  // The page's promise settles with a reason rather than a silent null.
  if (!read) {
    answer(p, read.error());
    return TRUE;
  }
  const nlohmann::json& msg = *read;
  if (!msg.is_object() || !msg.contains("method") || !msg["method"].is_string()) {
    answer(p, base::Error{"message names no method"});
    return TRUE;
  }
  MainThread* main = st->main;
  st->hooks.call(msg["method"].get<std::string>(), msg.value("args", nlohmann::json::array()),
                 [main, p](app::CallResult r) {
                   // Dropped when the loop has ended: nothing waits for it then.
                   main->post([p, r = std::move(r)] { answer(p, r); });
                 });
  return TRUE;
}

void onDrag(WebKitUserContentManager*, JSCValue*, gpointer data) {
  auto* st = static_cast<ViewState*>(data);
  if (isOwnPage(st->view) && st->hooks.dragWindow) st->hooks.dragWindow();
}

void onQuit(WebKitUserContentManager*, JSCValue*, gpointer data) {
  auto* st = static_cast<ViewState*>(data);
  if (isOwnPage(st->view) && st->hooks.quit) st->hooks.quit();
}

gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* st = static_cast<ViewState*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view u = uri ? uri : "";
  switch (classifyNavigation(u, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    case Navigation::Load: webkit_policy_decision_use(d); return TRUE;
    case Navigation::OpenInBrowser:
      if (st->hooks.openExternal) st->hooks.openExternal(std::string(u));
      break;
    case Navigation::Refuse: break;
  }
  webkit_policy_decision_ignore(d);
  return TRUE;
}

void onLoad(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  if (ev == WEBKIT_LOAD_FINISHED) static_cast<ViewState*>(data)->hooks.loaded(true);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
  static_cast<ViewState*>(data)->hooks.loaded(false);
  return FALSE;
}

// A page that keeps crashing as soon as it loads is loaded again only after
// a pause, so the loop costs the audio no CPU worth speaking of.
constexpr gint64 kCrashLoopWindowUs = 10 * G_USEC_PER_SEC;
constexpr guint kCrashLoopPauseS = 5;

const char* terminationText(WebKitWebProcessTerminationReason r) {
  switch (r) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended";
  }
  return "ended";
}

gboolean loadPageNow(gpointer view) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kPageUrl);
  return G_SOURCE_REMOVE;
}

// The page's process died: the window would keep its last frame with no one
// able to change the mix. The audio runs in this process, so loading the
// page again is all it takes; the new page takes over the running mixer.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* st = static_cast<ViewState*>(data);
  const gint64 now = g_get_monotonic_time();
  const bool looping = st->lastCrash != 0 && now - st->lastCrash < kCrashLoopWindowUs;
  st->lastCrash = now;
  std::fprintf(stdout, "[page] the page's web process %s; loading the page again%s\n", terminationText(reason),
               looping ? " in a few seconds" : "");
  std::fflush(stdout);
  if (looping) {
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kCrashLoopPauseS, loadPageNow, g_object_ref(view), g_object_unref);
  } else {
    loadPageNow(view);
  }
}

// On a software rasteriser every frame of the live meters goes through
// OpenGL on the CPU, twice (painting and compositing): drawing the page
// without compositing costs a fraction of that. A GPU keeps WebKit's choice.
void drawWithoutCompositingOnSoftwareGl(WebKitSettings* s) {
  if (compositingChosenByUser()) return;
  const std::string renderer = glRenderer();
  if (!isSoftwareRenderer(renderer)) return;
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  std::fprintf(stdout, "[page] OpenGL is a software rasteriser (%s): the page is drawn without compositing\n",
               renderer.c_str());
  std::fflush(stdout);
}

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

}  // namespace

Navigation classifyNavigation(std::string_view uri, bool newWindow) {
  if (startsWith(uri, kOrigin)) return newWindow ? Navigation::Refuse : Navigation::Load;
  if (startsWith(uri, "http://") || startsWith(uri, "https://")) return Navigation::OpenInBrowser;
  return Navigation::Refuse;
}

GtkWidget* createPageView(const std::string& profileDir, const GdkRGBA& background, PageViewHooks hooks,
                          MainThread& main) {
  const std::string cacheDir = profileDir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", profileDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(ctx, "sov", serveScheme, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "sov");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "sov");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* st = new ViewState{std::move(hooks), &main, nullptr};
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "sov", nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "sovdrag");
  webkit_user_content_manager_register_script_message_handler(ucm, "sovquit");
  g_signal_connect(ucm, "script-message-with-reply-received::sov", G_CALLBACK(onCall), st);
  g_signal_connect(ucm, "script-message-received::sovdrag", G_CALLBACK(onDrag), st);
  g_signal_connect(ucm, "script-message-received::sovquit", G_CALLBACK(onQuit), st);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  g_object_unref(ctx);
  g_object_unref(ucm);
  st->view = view;
  g_object_set_data_full(G_OBJECT(view), "sov-state", st, [](gpointer p) { delete static_cast<ViewState*>(p); });

  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  // Standard output carries the program's own diagnostics only.
  webkit_settings_set_enable_write_console_messages_to_stdout(s, getenv("SOV_DEBUG_PAGE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_web_view_set_background_color(view, &background);
  drawWithoutCompositingOnSoftwareGl(s);

  g_signal_connect(view, "decide-policy", G_CALLBACK(onPolicy), st);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), st);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), st);
  g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), st);
  gtk_drag_dest_unset(GTK_WIDGET(view));  // dropping files is not enabled
  return GTK_WIDGET(view);
}

void loadPage(GtkWidget* view) { loadPageNow(view); }

void emitToPage(GtkWidget* view, const std::string& name, const std::vector<nlohmann::json>& payloads) {
  std::string js = "if(window.__sovEvent){";
  for (const auto& p : payloads) js += "window.__sovEvent(" + app::toPageJson(name) + "," + app::toPageJson(p) + ");";
  js += "}";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace desktop
