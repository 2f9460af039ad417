#include "app/app.h"

#include <cstdio>

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/shutdown.h"

namespace app {

namespace {

// One diagnostic line on standard output, written whole.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

App::App(base::Clock& clock) : clock_(clock) {}

App::~App() = default;

std::string App::GetCurrentVersion() { return "1.42.054"; }

base::Result<std::shared_ptr<engine::Engine>> App::needEngine() const {
  if (auto e = engine.load()) return e;
  return base::Error{"engine not ready"};
}

void App::OnStartup(Shell* ctx) {
  shell_.store(ctx);
  // Removal of update leftovers starts here (self-update).
  auto opened = engine::Context::NewContext();
  if (!opened) {
    say("audio context failed: " + opened.error().text);
    return;
  }
  std::shared_ptr<engine::Context> ac(std::move(*opened));
  actx.store(ac);
  std::shared_ptr<engine::Engine> e = engine::NewEngine(ac.get());
  engine.store(e);
  restoreAudioSettings(*e);
  watchThread_ = std::jthread([this](std::stop_token st) { watchWindowPos(st); });
  restoreNetSettings(*e);
  // Browser listening (startWeb), the engine watchdog, the editor-window
  // loop, the feedback and keep-awake loops, the developer self-tests and the
  // remote-control start-up follow here, in that order.
  say("SOV ready — audio context up");
}

void App::OnDomReady(Shell*) {}

void App::OnShutdown(Shell*) {
  // Tray icon removal (once), keep-awake release and the watchdog's stop
  // come first.
  if (auto e = engine.load()) engine::Shutdown(*e);
  if (auto ac = actx.load()) ac->Close();
}

}  // namespace app
