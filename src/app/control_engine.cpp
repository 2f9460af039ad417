/*
 * Adapts the application object's audio engine to the remote control's ControlEngine interface.
 * Reads turn engine snapshots into the control's plain channel, bus and level records. Edits copy
 * a strip's config, let the caller's edit change fader and mute, then write the whole copy back
 * through the engine's ordinary update. Each engine call first asks App for the engine and answers
 * empty values or "engine not ready" when there is none.
 */
#include "app/control_engine.h"

#include "app/app.h"
#include "app/desktop/shell.h"
#include "engine/bus_ops.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/levels.h"
#include "engine/snapshots.h"

namespace app {

namespace {

const base::Error kNotReady{"engine not ready"};

// Copy, edit outside the lock, hand the whole copy to the ordinary update.
template <class Config, class Update>
base::Result<FaderMute> editStrip(base::Result<Config> snap, const ControlEngine::Edit& edit, Update update) {
  // A failed snapshot (no engine strip with that id or index) returns its error before the edit
  // callback is ever called.
  if (!snap) return snap.error();
  Config cfg = std::move(*snap);
  // The edit sees only fader and mute, and its answer replaces just those two fields; every other
  // config field goes back as the snapshot had it.
  auto next = edit(FaderMute{cfg.faderDB, cfg.mute});
  if (!next) return next.error();
  cfg.faderDB = next->faderDB;
  cfg.mute = next->mute;
  // An update error is passed through; on success the edited values are answered as the edit
  // produced them, not re-read from the engine.
  if (auto r = update(std::move(cfg)); !r) return r.error();
  return next;
}

std::vector<CtlChannel> toChannels(const engine::Targets& t) {
  std::vector<CtlChannel> out;
  for (const auto& c : t.channels) out.push_back({static_cast<int>(c.id), c.name, c.faderDB, c.mute});
  return out;
}

std::vector<CtlBus> toBuses(const engine::Targets& t) {
  std::vector<CtlBus> out;
  for (const auto& b : t.buses) out.push_back({static_cast<int>(b.index), b.deviceName, b.faderDB, b.mute});
  return out;
}

CtlLevels toLevels(const engine::StripLevels* lv) {
  CtlLevels out;
  // Bus levels start at -120, so with no engine every bus reads that floor, while channels stay as
  // default-constructed.
  out.buses.fill(-120);
  if (!lv) return out;
  // Channel levels are keyed by the engine's channel id cast to int.
  for (const auto& [id, db] : lv->channels) out.channels[static_cast<int>(id)] = db;
  // The engine's bus levels replace the -120 fill whole.
  out.buses = lv->buses;
  return out;
}

}  // namespace

AppControlEngine::AppControlEngine(App& app, base::Clock& clock)
    : app_(app), events_(clock, [this](const std::vector<ControlResult>& states) {
        if (Shell* s = app_.shellContext()) s->EmitEach("control:applied", {states.begin(), states.end()});
      }) {}

// Ready means only that App currently has an engine.
bool AppControlEngine::ready() const { return app_.audioEngine() != nullptr; }

std::vector<CtlChannel> AppControlEngine::channels() const {
  auto e = app_.audioEngine();
  return e ? toChannels(engine::ControlTargets(*e)) : std::vector<CtlChannel>{};
}

std::vector<CtlBus> AppControlEngine::buses() const {
  auto e = app_.audioEngine();
  return e ? toBuses(engine::ControlTargets(*e)) : std::vector<CtlBus>{};
}

CtlLevels AppControlEngine::levels() const {
  auto e = app_.audioEngine();
  if (!e) return toLevels(nullptr);
  const engine::StripLevels lv = engine::Levels(*e);
  return toLevels(&lv);
}

// Non-blocking view: nullopt when the hotkey step, the targets or the levels cannot be had without
// waiting, so the caller can retry instead of stalling.
std::optional<CtlView> AppControlEngine::tryView() const {
  const auto step = app_.tryHotkeyStep();
  if (!step) return std::nullopt;
  auto e = app_.audioEngine();
  // Without an engine the view still answers, with no strips, floor levels and the step.
  if (!e) return CtlView{{}, {}, toLevels(nullptr), *step};
  const auto t = engine::TryControlTargets(*e);
  if (!t) return std::nullopt;
  const auto lv = engine::TryLevels(*e);
  if (!lv) return std::nullopt;
  return CtlView{toChannels(*t), toBuses(*t), toLevels(&*lv), *step};
}

base::Result<FaderMute> AppControlEngine::editChannel(int id, const Edit& edit) {
  auto e = app_.audioEngine();
  if (!e) return kNotReady;
  return editStrip(engine::ChannelConfigSnapshot(*e, id), edit,
                   [&](engine::ChannelConfig c) { return engine::UpdateChannel(*e, std::move(c)); });
}

base::Result<FaderMute> AppControlEngine::editBus(int index, const Edit& edit) {
  auto e = app_.audioEngine();
  if (!e) return kNotReady;
  return editStrip(engine::BusConfigSnapshot(*e, index), edit,
                   [&](engine::BusConfig c) { return engine::SetBus(*e, std::move(c)); });
}

double AppControlEngine::hotkeyStep() const { return app_.hotkeyStep(); }

void AppControlEngine::applied(const ControlResult& r) { events_.post(r); }

void AppControlEngine::closeEvents() { events_.close(); }

}  // namespace app
