#include "app/app.h"

#include "app/settings/audio_settings.h"
#include "app/settings/config_dir.h"
#include "app/settings/net_settings.h"
#include "app/desktop/tray_menu.h"

#include <cstdio>

#include "base/stop_thread.h"
#include "base/version.h"
#include "clap/instance.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/shutdown.h"
#include "engine/watchdog.h"

namespace app {

namespace {

// One diagnostic line on standard output, written whole.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

App::App(HotkeySystem& hotkeySystem, AwakeRequests& awakeRequests, base::Clock& clock)
    : clock_(clock),
      control_(controlEngine_, [] { return configFile("control.json"); }),
      hotkeys_(hotkeySystem, controlEngine_, clock),
      awake_(awakeRequests, [] { return netSettingsFile(); }, clock) {}

// Shut-down order, threads first, each before anything it uses goes: the
// update run, the leftover removal, the self-tests, the web sync loop, the
// keep-awake loop, control start-up, the feedback loop, the editor loop, the
// window watch. The members then go in the reverse of their declaration:
// the web server (after the keep-awake loop, whose busy check asks it),
// keep-awake, hotkeys, the control server, the self-tests' plug-in, the
// editor queue, the engine, the audio context.
App::~App() {
  updates_.stop();
  selfTests_.stop();
  web_.stopLoop();
  base::stopThread(awakeLoop_);
  base::stopThread(controlStartup_);
  base::stopThread(feedbackThread_);
  editors_.stop();
  base::stopThread(watchThread_);
}

std::string App::GetCurrentVersion() { return base::kProgramVersion; }

base::Result<std::shared_ptr<engine::Engine>> App::needEngine() const {
  if (auto e = engine.load()) return e;
  return base::Error{"engine not ready"};
}

AudioStatusInfo App::AudioStatus() const {
  if (!startSettled_.load(std::memory_order_acquire)) return {"starting", ""};
  if (!startFailure_.empty()) return {"failed", startFailure_};
  return {"running", ""};
}

void App::OnStartup(Shell* ctx) {
  shell_.store(ctx);
  startLeftoverRemoval();
  forcePulse_ = loadAudioSettings(configFile("settings.json")).value_or(AudioSettings{}).forcePulse;
  auto opened = engine::Context::NewContext(forcePulse_ ? pulse::LayerChoice::Pulse : pulse::LayerChoice::Auto);
  if (!opened) {
    startFailure_ = "audio context failed: " + opened.error().text;
    say(startFailure_);
    // The remembered preset cannot be built without audio: it counts as not
    // loaded, so the quick save does not write the empty mixer over it.
    autoLoadFailed_ = true;
    // The manual choice still keeps the computer awake without audio.
    awakeLoop_ = std::jthread([this](std::stop_token st) { awake_.Loop(st); });
    startSettled_.store(true, std::memory_order_release);
    return;
  }
  std::shared_ptr<engine::Context> ac(std::move(*opened));
  if (ac->layer() == pulse::Layer::Native) say("audio devices: native in the PipeWire graph");
  else if (const auto why = ac->layerWhy(); !why.empty()) say("audio devices: libpulse (" + why + ")");
  else say("audio devices: libpulse");
  actx.store(ac);
  std::shared_ptr<engine::Engine> e = engine::NewEngine(ac.get());
  engine.store(e);
  restoreAudioSettings(*e);
  watchThread_ = std::jthread([this](std::stop_token st) { watchWindowPos(st); });
  restoreNetSettings(*e);
  startWeb();
  watchStop = engine::StartWatchdog(*e, clock_);
  editors_.start([this](const guiRequest& r) { serveEditor(r); });
  feedbackThread_ = std::jthread([this](std::stop_token st) { feedbackLoop(st); });
  awake_.addBusyCheck([this] { return netBusy(); });
  awakeLoop_ = std::jthread([this](std::stop_token st) { awake_.Loop(st); });
  startSelfTests(selfTestsFromEnv());
  controlStartup_ =
      std::jthread([this, file = configFile("control.json")](std::stop_token st) { control_.Startup(file, st); });
  startSettled_.store(true, std::memory_order_release);
  say("SOV ready — audio context up");
}

void App::OnDomReady(Shell*) {}

void App::OnShutdown(Shell*, const std::function<void()>& drainCalls) {
  if (TrayMenu* t = tray_.load()) t->Remove();
  controlEngine_.closeEvents();
  awake_.Release();
  if (watchStop) watchStop();
  // A call still running may reach the engine after this, but opens no
  // device any more.
  if (auto e = engine.load()) engine::Close(*e);
  if (drainCalls) drainCalls();
  updates_.stopUpdate();
  cable_.unload(audioContext().get(), cableHandOverFile());
  if (auto ac = actx.load()) ac->Close();
}

bool App::OpenEffectGUI(const std::string& kind, std::int64_t index, std::int64_t slot,
                        const std::string& title) {
  editors_.offer({kind, index, slot, title, true});
  return true;
}

void App::CloseEffectGUI(const std::string& kind, std::int64_t index, std::int64_t slot) {
  editors_.offer({kind, index, slot, "", false});
}

void App::serveEditor(const guiRequest& req) {
  // Held for the whole request: a slot replaced meanwhile closes its
  // plug-in only after the editor call returned.
  const auto inst = effectInst(req.kind, req.index, req.slot);
  if (!inst) return;
  if (req.open) {
    say("[gui] opening " + req.title);
    inst->OpenGUI(req.title);
    say("[gui] open dispatched");
  } else {
    inst->CloseGUI();
  }
}

}  // namespace app
