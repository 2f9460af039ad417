// The application object: the one object whose operations the page calls by
// name. The shell calls its hooks: OnStartup on a task of its own, OnDomReady
// when the page has loaded, OnShutdown on the main thread after the loop.
#pragma once

#include <atomic>
#include <string>

namespace app {

class Shell;

class App {
 public:
  void OnStartup(Shell* ctx);
  void OnDomReady(Shell* ctx);
  void OnShutdown(Shell* ctx);

  static std::string GetCurrentVersion();

  // ---- Window modes (window_modes.cpp) ----
  // Any thread; each needs the shell context and does nothing without it.
 public:
  // Full mixer: minimum 520 x 560, not on top, the saved size and position
  // from settings.json (else 920 x 660, centred), shown; "ui:mode" {mini: false}.
  void ShowMixer();
  // Mini mixer: 420 x 360 (also the minimum), always on top, shown, position
  // kept; "ui:mode" {mini: true}.
  void ShowMiniMixer();
  void HideWindow();
  bool IsMiniMode() const;
  // The tray icon's left click: leaves mini mode, or only shows the window.
  void showMixerFromTray();

 private:
  std::atomic<bool> mini_{false};
  std::atomic<Shell*> shell_{nullptr};  // stored by OnStartup
  // ---- end of window modes ----
};

}  // namespace app
