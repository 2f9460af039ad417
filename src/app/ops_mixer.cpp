// The mixer operations the page calls: channels, buses, counters, warm-up
// restart, power state and the meter levels. Each forwards to the engine,
// which takes its own lock.
#include <mutex>
#include <type_traits>

#include "app/app.h"
#include "engine/bus_ops.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "engine/power.h"

namespace app {

namespace {

// Runs `f` on the engine, or answers "engine not ready". A void `f` answers
// nothing: its engine's failures are not passed on.
template <class F>
auto onEngine(const base::Result<std::shared_ptr<engine::Engine>>& e, F&& f) {
  using R = std::invoke_result_t<F, engine::Engine&>;
  if constexpr (std::is_void_v<R>) {
    if (!e) return base::Result<>(e.error());
    f(**e);
    return base::Result<>();
  } else {
    if (!e) return R(e.error());
    return f(**e);
  }
}

}  // namespace

base::Result<std::int64_t> App::AddChannel(engine::ChannelConfig cfg) {
  return onEngine(needEngine(), [&](engine::Engine& e) { return engine::AddChannel(e, std::move(cfg)); });
}

base::Result<> App::UpdateChannel(engine::ChannelConfig cfg) {
  return onEngine(needEngine(), [&](engine::Engine& e) { return engine::UpdateChannel(e, std::move(cfg)); });
}

base::Result<> App::RemoveChannel(std::int64_t id) {
  return onEngine(needEngine(), [&](engine::Engine& e) { engine::RemoveChannel(e, id); });
}

base::Result<> App::SetBus(engine::BusConfig cfg) {
  return onEngine(needEngine(), [&](engine::Engine& e) { return engine::SetBus(e, std::move(cfg)); });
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
