// The web view showing the embedded page: our URI scheme with its security
// policy, the script-message bridge, navigation rules and events.
//
// The page is served as sov://app/<file>. Only pages of that origin may call
// the bridge; navigations elsewhere are refused, and http(s) links open in
// the system browser. Calls are answered as promises: the value as JSON, or
// the error text as the rejection. When the page's web process dies, the
// view says so on standard output and loads the page again.
//
// Threads: main thread only (create, emit, signals); the call handler's
// `done` may be called from any thread.
#pragma once

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/dispatch.h"
#include "platform/desktop/main_thread.h"

namespace desktop {

inline constexpr const char* kPageUrl = "sov://app/index.html";

// What becomes of a navigation the page starts: only our own pages load in
// the view (never in new windows); web links go to the system browser.
enum class Navigation { Load, OpenInBrowser, Refuse };
Navigation classifyNavigation(std::string_view uri, bool newWindow);

struct PageViewHooks {
  // Serves one page call; done may be called from any thread, once.
  std::function<void(std::string method, nlohmann::json args, app::Dispatch::Done done)> call;
  // The page (main frame) has finished loading, or failed to.
  std::function<void(bool ok)> loaded;
  // The page asks to move the window (mouse down on a drag area).
  std::function<void()> dragWindow;
  std::function<void(const std::string& url)> openExternal;
  // The page ends the program (the agreement refused).
  std::function<void()> quit;
};

// Creates the web view with a profile under `profileDir`; the page is not
// loaded yet. `main` carries replies back to the main thread.
GtkWidget* createPageView(const std::string& profileDir, const GdkRGBA& background, PageViewHooks hooks,
                          MainThread& main);

void loadPage(GtkWidget* view);

// Calls the page's event function once for each payload, in order, in one
// script; returns at once.
void emitToPage(GtkWidget* view, const std::string& name, const std::vector<nlohmann::json>& payloads);

}  // namespace desktop
