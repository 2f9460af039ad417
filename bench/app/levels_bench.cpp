// The page's Levels poll on a full mixer (32 channels, 16 buses): building
// the record from the engine and encoding it as the page receives it, and
// how long each of its engine reads holds the engine lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/bridge/dispatch.h"
#include "app/levels_info.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "engine/levels.h"

namespace {

// Devices are not needed: every strip has "none", the meters are set by hand.
std::unique_ptr<engine::Engine> fullMixer() {
  auto e = engine::NewEngine(nullptr);
  for (std::int64_t b = 0; b < engine::kMaxBuses; ++b) {
    engine::BusConfig cfg;
    cfg.index = b;
    cfg.deviceId = "none";
    (void)engine::SetBus(*e, cfg);
    e->buses[static_cast<size_t>(b)]->level = -20.0 - static_cast<double>(b);
  }
  for (int c = 0; c < 32; ++c) {
    engine::ChannelConfig cfg;
    cfg.name = "Channel";
    cfg.deviceId = "none";
    cfg.busAssignments = {c % 16, (c + 5) % 16};
    (void)engine::AddChannel(*e, cfg);
  }
  double v = -3;
  for (auto& [id, ch] : e->channels) ch->level = (v -= 1.7);
  return e;
}

void levels_build_json(benchmark::State& state) {
  auto e = fullMixer();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto text = app::toPageJson(nlohmann::ordered_json(app::BuildLevels(*e)));
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(levels_build_json);

void levels_build_only(benchmark::State& state) {
  auto e = fullMixer();
  for (auto _ : state) {
    auto v = app::BuildLevels(*e);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(levels_build_only);

// Each engine read of one Levels call, timed from before taking the lock to
// after releasing it: an upper bound of the hold, the uncontended lock and
// unlock included. The counters give the longest, the 99th percentile (the
// longest also catches the thread being preempted while it holds the lock)
// and the mean per read.
void levels_lock_hold(benchmark::State& state) {
  auto e = fullMixer();
  using clock = std::chrono::steady_clock;
  std::vector<double> holds;
  holds.reserve(1 << 22);
  auto timed = [&](auto&& read) {
    const auto t0 = clock::now();
    auto r = read();
    const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
    benchmark::DoNotOptimize(r);
    if (holds.size() < holds.capacity()) holds.push_back(ns);
  };
  for (auto _ : state) {
    timed([&] { return engine::Levels(*e); });
    timed([&] { return engine::XrunStats(*e); });
    timed([&] { return engine::Loops(*e); });
    timed([&] { return engine::SampleRateHz(*e); });
  }
  if (holds.empty()) return;
  std::sort(holds.begin(), holds.end());
  double sum = 0;
  for (double h : holds) sum += h;
  state.counters["max_hold_ns"] = holds.back();
  state.counters["p99_hold_ns"] = holds[holds.size() * 99 / 100];
  state.counters["mean_hold_ns"] = sum / static_cast<double>(holds.size());
}
BENCHMARK(levels_lock_hold);

}  // namespace
