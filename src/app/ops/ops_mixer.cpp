// The mixer operations the page calls: channels, buses, counters, warm-up
// restart, power state and the meter levels. Each forwards to the engine,
// which takes its own lock.
#include <mutex>

#include "app/app.h"
#include "app/ops/on_engine.h"
#include "base/wait_budget.h"
#include "engine/bus_ops.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/device_work.h"
#include "engine/engine.h"
#include "engine/stream.h"
#include "engine/engine_settings.h"
#include "engine/power.h"

namespace app {

base::Result<std::int64_t> App::AddChannel(engine::ChannelConfig cfg) {
  return onEngine(needEngine(), [&](engine::Engine& e) -> base::Result<std::int64_t> {
    return engine::AddChannel(e, std::move(cfg));
  });
}

base::Result<> App::UpdateChannel(engine::ChannelConfig cfg) {
  return onEngine(needEngine(), [&](engine::Engine& e) -> base::Result<> {
    return engine::UpdateChannel(e, std::move(cfg));
  });
}

base::Result<> App::RemoveChannel(std::int64_t id) {
  return onEngine(needEngine(), [&](engine::Engine& e) { engine::RemoveChannel(e, id); });
}

base::Result<> App::SetBus(engine::BusConfig cfg) {
  return onEngine(needEngine(), [&](engine::Engine& e) -> base::Result<> {
    base::WaitBudget budget(engine::kOpenBudget);
    const int index = static_cast<int>(cfg.index);
    base::Result<bool> restart = false;
    {
      // Ordered against the equaliser changes of an automatic equalisation;
      // a new output then opens without the order's lock, so that bus
      // changes elsewhere never queue behind a server this one waits for.
      std::lock_guard lock(autoEQ_.mu);
      autoEQ_.keepMeasuredEQ(cfg);
      restart = engine::applyBus(e, std::move(cfg));
    }
    if (!restart) return restart.error();
    if (!*restart) return {};
    return engine::startPlayback(e, index);
  });
}

base::Result<> App::RemoveBus(std::int64_t index) {
  return onEngine(needEngine(), [&](engine::Engine& e) { engine::RemoveBus(e, index); });
}

base::Result<> App::ResetXruns() {
  return onEngine(needEngine(), [](engine::Engine& e) { engine::ResetXruns(e); });
}

base::Result<> App::WarmupRestart() {
  return onEngine(needEngine(), [&](engine::Engine& e) { engine::WarmupToggle(e, clock_); });
}

base::Result<> App::SetEcoMode(bool on) {
  return onEngine(needEngine(), [on](engine::Engine& e) {
    engine::SetPowerMode(e, on ? engine::PowerMode::Eco : engine::PowerMode::Normal);
  });
}

base::Result<PowerStateInfo> App::PowerState() {
  return onEngine(needEngine(), [](engine::Engine& e) -> base::Result<PowerStateInfo> {
    const engine::PowerInfo p = engine::PowerState(e);
    return PowerStateInfo{p.mode == engine::PowerMode::Eco, p.suspended};
  });
}

base::Result<LevelsInfo> App::Levels() {
  return onEngine(needEngine(), [](engine::Engine& e) -> base::Result<LevelsInfo> { return BuildLevels(e); });
}

}  // namespace app
