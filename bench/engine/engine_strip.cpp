// Channel strip and bus render per period, and a whole mixer period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "engine/bus.h"
#include "engine/align.h"
#include "engine/bus_ops.h"
#include "engine/bus_tap.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/measure.h"
#include "engine/render.h"
#include "engine/strip.h"
#include "../thread_time.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<float> tone(std::size_t frames) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.2f * std::sin(0.031f * static_cast<float>(i));
  return v;
}

engine::ChannelConfig channelCfg(bool full, int buses) {
  engine::ChannelConfig c;
  c.deviceId = "none";
  for (int b = 0; b < buses; ++b) c.busAssignments.push_back(b);
  if (full) {
    c.lowCut = true;
    c.lowCutHz = 80;
    c.lowCutSlope = 24;
    c.eqMode = 4;
    c.eqEnabled = true;
    c.eqGains = std::vector<double>(31, 2.0);
    c.gainEnabled = c.faderEnabled = c.panEnabled = true;
    c.gainDB = 3;
    c.faderDB = -6;
    c.pan = 0.2;
    for (int b = 0; b < buses; b += 2) c.busSends[b] = -3;
  }
  return c;
}

engine::BusConfig busCfg(int index, bool full) {
  engine::BusConfig b;
  b.index = index;
  b.deviceId = "none";
  b.faderDB = -2;
  if (full) {
    b.eqMode = 4;
    b.eqEnabled = true;
    b.eqGains = std::vector<double>(31, -1.5);
    b.peqOn = true;
    b.peq = {{true, "PK", 1000, 3, 1}, {true, "LS", 100, 2, 0.7}, {true, "HS", 8000, -2, 0.7}};
    b.xoverMode = "hp";
    b.xoverFreq = 80;
    b.delayMS = 3;
  }
  return b;
}

void setUp(engine::Engine& e) {
  base::disableDenormals();
  for (auto& up : e.busUp) up = true;
}

// One strip per period: minimal (one bus, nothing switched on) or with every
// block of this strip on, pre-fader listening and 16 buses.
void BM_ChannelStrip(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  const auto frames = static_cast<std::size_t>(state.range(1));
  auto e = engine::NewEngine(nullptr);
  setUp(*e);
  e->cueUp = full;
  const auto id = *engine::AddChannel(*e, channelCfg(full, full ? 16 : 1));
  auto& ch = *e->channels.at(id);
  ch.pfl = full;
  const auto in = tone(frames);
  std::vector<float> drain(2 * frames);
  base::RoleScope audio(base::ThreadRole::Audio);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    engine::feedChannel(*e, ch, in);
    state.SetIterationTime(seconds(Clock::now() - t0));
    // The rings are drained untimed (the bus render pays for reading).
    for (auto& r : ch.rings) {
      if (auto* ring = r.load()) ring->ReadAdd(drain, 1, 1);
    }
    if (full) ch.cueRing->ReadAdd(drain, 1, 1);
  }
  state.SetLabel(full ? "all blocks, 16 buses" : "minimal, 1 bus");
}
BENCHMARK(BM_ChannelStrip)->ArgsProduct({{0, 1}, {128, 512, 2048}})->UseManualTime();

// One bus render per period with N channels feeding it, full bus chain.
void BM_BusRender(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  auto e = engine::NewEngine(nullptr);
  setUp(*e);
  (void)engine::SetBus(*e, busCfg(0, true));
  e->busUp[0] = true;
  std::vector<engine::channel*> chans;
  for (int i = 0; i < n; ++i) {
    chans.push_back(e->channels.at(*engine::AddChannel(*e, channelCfg(false, 1))).get());
  }
  auto& b = *e->buses[0];
  const auto in = tone(frames);
  std::vector<float> out(2 * frames);
  base::RoleScope audio(base::ThreadRole::Audio);
  for (auto _ : state) {
    for (auto* ch : chans) engine::feedChannel(*e, *ch, in);
    const auto t0 = Clock::now();
    engine::renderBus(*e, 0, b, out);
    state.SetIterationTime(seconds(Clock::now() - t0));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["channels"] = n;
}
BENCHMARK(BM_BusRender)->ArgsProduct({{8, 32, 64}, {128, 512, 2048}})->UseManualTime();

// A listener that takes the block and does nothing with it.
struct IdleTap : engine::BusTap {
  void Push(std::span<const float> s) noexcept override { benchmark::DoNotOptimize(s.data()); }
};

// One strip per period (512 frames, one bus) with its measurement hooks
// unarmed (0) or all armed (1): analyser, loudness meter, feedback
// suppressor, alignment recorder and pre-fader listening.
void BM_ChannelStripHooks(benchmark::State& state) {
  const bool armed = state.range(0) != 0;
  auto e = engine::NewEngine(nullptr);
  setUp(*e);
  e->cueUp = true;
  const auto id = *engine::AddChannel(*e, channelCfg(true, 1));
  auto& ch = *e->channels.at(id);
  engine::alignRecorder rec(48000 * 5, 48000);
  if (armed) {
    (void)engine::SetChannelRTA(*e, id, true);
    (void)engine::SetChannelLoudness(*e, id, true);
    (void)engine::SetChannelFeedback(*e, id, true, false);
    ch.alignTap.lend(&rec);
    ch.pfl = true;
  }
  const auto in = tone(512);
  std::vector<float> drain(2 * 512);
  {
    base::RoleScope audio(base::ThreadRole::Audio);
    for (auto _ : state) {
      const auto t0 = Clock::now();
      engine::feedChannel(*e, ch, in);
      state.SetIterationTime(seconds(Clock::now() - t0));
      if (auto* ring = ch.rings[0].load()) ring->ReadAdd(drain, 1, 1);
      ch.cueRing->ReadAdd(drain, 1, 1);
      if (rec.pos.load() >= static_cast<std::int64_t>(rec.buf.size())) rec.pos = 0;
    }
  }
  ch.alignTap.lend(nullptr);
  state.SetLabel(armed ? "hooks armed" : "hooks unarmed");
}
BENCHMARK(BM_ChannelStripHooks)->Arg(0)->Arg(1)->UseManualTime();

// One bus render per period (512 frames, 8 channels, full chain) with its
// hooks unarmed (0) or all armed (1): analyser, loudness meter, test noise
// and a listener tap.
void BM_BusRenderHooks(benchmark::State& state) {
  const bool armed = state.range(0) != 0;
  auto e = engine::NewEngine(nullptr);
  setUp(*e);
  (void)engine::SetBus(*e, busCfg(0, true));
  std::vector<engine::channel*> chans;
  for (int i = 0; i < 8; ++i) {
    chans.push_back(e->channels.at(*engine::AddChannel(*e, channelCfg(false, 1))).get());
  }
  if (armed) {
    (void)engine::SetBusRTA(*e, 0, true);
    (void)engine::SetBusLoudness(*e, 0, true);
    (void)engine::SetBusNoise(*e, 0, true, -20);
    engine::SetBusTap(*e, 0, std::make_shared<IdleTap>());
  }
  auto& b = *e->buses[0];
  const auto in = tone(512);
  std::vector<float> out(2 * 512);
  base::RoleScope audio(base::ThreadRole::Audio);
  for (auto _ : state) {
    for (auto* ch : chans) engine::feedChannel(*e, *ch, in);
    const auto t0 = Clock::now();
    engine::renderBus(*e, 0, b, out);
    state.SetIterationTime(seconds(Clock::now() - t0));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(armed ? "hooks armed" : "hooks unarmed");
}
BENCHMARK(BM_BusRenderHooks)->Arg(0)->Arg(1)->UseManualTime();

// A whole period of a large mixer: 64 full strips each feeding 16 buses,
// then 16 full bus renders, without (0) or with (1) a listener tap on every
// bus, and without (0) or with (1) a loudness meter on every bus. The share
// of one core is the CPU time the thread spent on a period over the
// period's length (core_share); the wall-clock share beside it reads higher
// whenever other work takes the core from the thread (core_share_wall).
void BM_MixerPeriod(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const bool taps = state.range(1) != 0;
  const bool meters = state.range(2) != 0;
  auto e = engine::NewEngine(nullptr);
  setUp(*e);
  for (int b = 0; b < 16; ++b) {
    (void)engine::SetBus(*e, busCfg(b, true));
    if (taps) engine::SetBusTap(*e, b, std::make_shared<IdleTap>());
    if (meters) (void)engine::SetBusLoudness(*e, b, true);
  }
  for (auto& up : e->busUp) up = true;
  std::vector<engine::channel*> chans;
  for (int i = 0; i < 64; ++i) {
    chans.push_back(e->channels.at(*engine::AddChannel(*e, channelCfg(true, 16))).get());
  }
  const auto in = tone(frames);
  std::vector<float> out(2 * frames);
  base::RoleScope audio(base::ThreadRole::Audio);
  const double cpu0 = benchsupport::threadCpuSeconds();
  const auto wall0 = Clock::now();
  for (auto _ : state) {
    for (auto* ch : chans) engine::feedChannel(*e, *ch, in);
    for (int b = 0; b < 16; ++b) engine::renderBus(*e, b, *e->buses[static_cast<std::size_t>(b)], out);
    benchmark::DoNotOptimize(out.data());
  }
  const double audioSeconds = static_cast<double>(state.iterations()) * static_cast<double>(frames) / 48000.0;
  state.counters["core_share"] = (benchsupport::threadCpuSeconds() - cpu0) / audioSeconds;
  state.counters["core_share_wall"] = seconds(Clock::now() - wall0) / audioSeconds;
  state.SetLabel(std::string("64 channels x 16 buses") + (taps ? ", 16 taps" : "") + (meters ? ", 16 loudness meters" : ""));
}
BENCHMARK(BM_MixerPeriod)->ArgsProduct({{128, 512, 2048}, {0, 1}, {0, 1}})->UseRealTime();

// Largest bus render time (64 channels, 512 frames) while a control thread
// changes a channel and the bus every millisecond (argument 1), or without
// updates (0) for comparison: what the host's scheduling alone costs.
void BM_RenderUnderUpdates(benchmark::State& state) {
  const bool updates = state.range(0) != 0;
  auto e = engine::NewEngine(nullptr);
  setUp(*e);
  (void)engine::SetBus(*e, busCfg(0, true));
  e->busUp[0] = true;
  std::vector<std::int64_t> ids;
  std::vector<engine::channel*> chans;
  for (int i = 0; i < 64; ++i) {
    ids.push_back(*engine::AddChannel(*e, channelCfg(true, 1)));
    chans.push_back(e->channels.at(ids.back()).get());
  }
  std::atomic<bool> stop{false};
  std::thread control([&] {
    int k = 0;
    auto next = Clock::now();
    while (updates && !stop) {
      auto c = channelCfg(true, 1);
      c.id = ids[static_cast<std::size_t>(k % 64)];
      c.faderDB = -(k % 10);
      c.eqGains = std::vector<double>(31, k % 7 - 3.0);
      (void)engine::UpdateChannel(*e, c);
      auto b = busCfg(0, true);
      b.faderDB = -(k % 5);
      b.peq[0].freq = 500 + k % 1000;
      b.eqGains = std::vector<double>(31, k % 5 - 2.0);
      (void)engine::SetBus(*e, b);
      ++k;
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });
  auto reader = *e->reclaim.reader();
  const auto in = tone(512);
  std::vector<float> out(2 * 512);
  std::vector<double> took;
  took.reserve(static_cast<std::size_t>(state.max_iterations));
  base::RoleScope audio(base::ThreadRole::Audio);
  for (auto _ : state) {
    base::Reader::Period p(reader);
    for (auto* ch : chans) engine::feedChannel(*e, *ch, in);
    const auto t0 = Clock::now();
    engine::renderBus(*e, 0, *e->buses[0], out);
    const double dt = seconds(Clock::now() - t0);
    state.SetIterationTime(dt);
    took.push_back(dt * 1e9);
  }
  stop = true;
  control.join();
  std::sort(took.begin(), took.end());
  state.counters["max_ns"] = took.back();
  state.counters["p999_ns"] = took[took.size() * 999 / 1000];
  state.counters["median_ns"] = took[took.size() / 2];
  state.SetLabel(updates ? "updates at 1 kHz" : "no updates");
}
BENCHMARK(BM_RenderUnderUpdates)->Arg(0)->Arg(1)->Iterations(20000)->UseManualTime();

}  // namespace
