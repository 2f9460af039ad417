// Program entry: the application object, its operations on the page's call
// table, the tray, and the desktop shell holding the main thread until the
// program quits.
#include <cstdio>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "app/desktop/shell.h"
#include "app/desktop/tray_texts.h"
#include "base/rt.h"
#include "platform/desktop/gtk_shell.h"
#include "platform/desktop/realtime_kit.h"
#include "platform/desktop/sni_tray.h"

int main() {
  // Audio threads that may not raise their own scheduling ask the desktop's
  // RealtimeKit.
  base::setRealtimeBroker(&desktop::RealtimeKitGrant);
  app::App a;
  app::Dispatch calls;
  app::BindOperations(calls, a);

  // Each action does nothing before OnStartup stored the shell context.
  desktop::TrayActions actions;
  actions.activate = [&a] { a.showMixerFromTray(); };
  actions.open = [&a] { a.ShowMixer(); };
  actions.quit = [&a] { a.QuitApp(); };
  desktop::SniTray tray(std::move(actions), *app::trayTexts(app::loadTrayLang()));
  a.setTray(&tray);
  tray.Start();

  desktop::ShellHooks hooks;
  hooks.onStartup = [&a](app::Shell* s) { a.OnStartup(s); };
  hooks.onDomReady = [&a](app::Shell* s) { a.OnDomReady(s); };
  hooks.onShutdown = [&a, &calls](app::Shell* s) { a.OnShutdown(s, [&calls] { calls.Drain(); }); };
  hooks.closeHides = [&tray] { return tray.WatcherPresent(); };
  hooks.call = [&calls](std::string method, nlohmann::json args, app::Dispatch::Done done) {
    calls.Call(std::move(method), std::move(args), std::move(done));
  };
  desktop::GtkShell shell({}, std::move(hooks));
  if (auto r = shell.Run(); !r.ok()) {
    std::fprintf(stderr, "Error: %s\n", r.error().text.c_str());
    return 1;
  }
  calls.Drain();
  return 0;
}
