// Program entry: the application object, its operations on the page's call
// table, the one instance per user session, the tray, and the desktop shell
// holding the main thread until the program quits.
//
// Arguments (from the desktop entry and a relaunch after an update): none
// brings a running mixer's window to the front, "--open" opens its mixer,
// "--mini" its mini mixer (a first start opens in it), "--quit" asks it to
// quit; "--replace" takes over from the running copy, "--ready-fd=<n>"
// reports the start-up to the update that started this one
// (app/update/relaunch.h). "--version" prints the version and ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "app/desktop/shell.h"
#include "app/desktop/tray_texts.h"
#include "app/update/relaunch.h"
#include "base/rt.h"
#include "base/version.h"
#include "clap/gui_thread.h"
#include "platform/desktop/dbus_inhibit.h"
#include "platform/desktop/gtk_shell.h"
#include "platform/desktop/realtime_kit.h"
#include "platform/desktop/single_instance.h"
#include "platform/desktop/sni_tray.h"
#include "platform/desktop/x11_hotkeys.h"

namespace {

// How long quitting waits for the page's calls still running (a scan of a
// huge plug-in folder, a plug-in that does not return): a quit, a log-out or
// a termination request must end the program, whatever a call is doing.
constexpr std::chrono::seconds kQuitCallWait{1};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& arg : args) {
    if (arg == "--version") {
      std::printf("Sorvane X %s\n", base::kProgramVersion);
      return 0;
    }
  }
  // Taken first, before anything could start a program that inherits it.
  app::StartReport report(args);
  // Audio threads that may not raise their own scheduling ask the desktop's
  // RealtimeKit.
  base::setRealtimeBroker(&desktop::RealtimeKitGrant);
  // The desktop services the application is handed: both outlive it (the
  // hotkeys' press tasks end with the application).
  desktop::X11Hotkeys hotkeys;
  desktop::DbusInhibitor inhibitor;
  app::App a(hotkeys, inhibitor);
  app::Dispatch calls;
  app::BindOperations(calls, a);

  // Each action does nothing before OnStartup stored the shell context.
  // Requests of later starts arrive on the main loop, like tray clicks.
  desktop::TrayActions actions;
  actions.activate = [&a] { a.showMixerFromTray(); };
  actions.open = [&a] { a.ShowMixer(); };
  actions.mini = [&a] { a.ShowMiniMixer(); };
  actions.quit = [&a] { a.QuitApp(); };
  desktop::SingleInstance instance(actions);
  const desktop::InstanceRequest request = desktop::parseInstanceRequest(args);
  if (!instance.Claim(request)) return 0;

  desktop::SniTray tray(std::move(actions), *app::trayTexts(app::loadTrayLang()));
  a.setTray(&tray);
  tray.Start();

  desktop::ShellHooks hooks;
  hooks.onStartup = [&a, &report, mini = request.kind == desktop::InstanceRequest::Kind::Mini](app::Shell* s) {
    a.OnStartup(s);
    const app::AudioStatusInfo started = a.AudioStatus();
    report.Send(started.state == "running" ? app::kReadyReport : started.error);
    if (mini) a.ShowMiniMixer();
  };
  hooks.onDomReady = [&a](app::Shell* s) { a.OnDomReady(s); };
  hooks.onShutdown = [&a, &calls, &instance](app::Shell* s) {
    // A start from now on runs a mixer of its own rather than asking this one.
    instance.Release();
    a.OnShutdown(s, [&calls] { calls.Drain(kQuitCallWait); });
  };
  hooks.closeHides = [&tray] { return tray.WatcherPresent(); };
  hooks.call = [&calls](std::string method, nlohmann::json args, app::Dispatch::Done done) {
    calls.Call(std::move(method), std::move(args), std::move(done));
  };
  desktop::GtkShell shell({}, std::move(hooks));
  if (auto r = shell.Run(); !r.ok()) {
    std::fprintf(stderr, "Error: %s\n", r.error().text.c_str());
    return 1;
  }
  // The page can start no call any more. One still running uses the
  // application and the plug-in host, which must not be destroyed under it,
  // and a plug-in that holds the plug-in thread runs code of a module the
  // exit would end: the program ends without destroying them. Audio, files
  // and settings were closed and written by the shut-down above.
  if (!calls.Drain(std::chrono::milliseconds(0)) || !clap::GuiThread::finishQueued()) {
    std::fputs("quitting while a call or a plug-in still runs\n", stdout);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
