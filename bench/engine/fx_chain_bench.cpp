// A channel strip with an effect chain: the minimal strip on one bus, with 0
// or 4 no-op plug-ins in its chain, and the cost of one slot change.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/rt.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/fx_chain.h"
#include "engine/strip.h"
#include "../test_plugin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kNoop[] = "sorv.test.noop";

// An engine with one channel (one bus, nothing switched on) whose chain
// holds `plugins` no-op plug-ins; 0 when they cannot be loaded.
std::int64_t strip(engine::Engine& e, int plugins) {
  ::setenv("CLAP_PATH", std::filesystem::path(benchsupport::testPlugin()).parent_path().c_str(), 1);
  base::disableDenormals();
  for (auto& up : e.busUp) up = true;
  engine::ChannelConfig c;
  c.deviceId = "none";
  c.busAssignments = {0};
  const auto id = *engine::AddChannel(e, c);
  for (int i = 0; i < plugins; ++i) {
    if (!engine::SetChannelFXSlot(e, id, i, benchsupport::testPlugin(), kNoop)) return 0;
  }
  return id;
}

// ns per strip period of `frames` frames with 0 or 4 plug-ins in the chain.
void BM_FXStrip(benchmark::State& state) {
  const auto plugins = static_cast<int>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  auto e = engine::NewEngine(nullptr);
  const auto id = strip(*e, plugins);
  if (id == 0) return state.SkipWithError("cannot load the no-op plug-in");
  auto& ch = *e->channels.at(id);
  std::vector<float> in(2 * frames), drain(2 * frames);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.2f * std::sin(0.031f * static_cast<float>(i));
  auto reader = *e->reclaim.reader();
  base::RoleScope audio(base::ThreadRole::Audio);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      base::Reader::Period p(reader);
      engine::feedChannel(*e, ch, in);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (auto* ring = ch.rings[0].load()) ring->ReadAdd(drain, 1, 1);
  }
  state.SetLabel(std::to_string(plugins) + " no-op plug-ins");
}
BENCHMARK(BM_FXStrip)->ArgsProduct({{0, 4}, {128, 512, 2048}})->UseManualTime();

// One replacement of slot 1 of a 4-plug-in chain: load, publish, and the
// close of the replaced plug-in (collected by the next change).
void BM_FXReplaceSlot(benchmark::State& state) {
  auto e = engine::NewEngine(nullptr);
  const auto id = strip(*e, 4);
  if (id == 0) return state.SkipWithError("cannot load the no-op plug-in");
  for (auto _ : state) {
    if (!engine::SetChannelFXSlot(*e, id, 1, benchsupport::testPlugin(), kNoop)) {
      return state.SkipWithError("replacement failed");
    }
  }
}
BENCHMARK(BM_FXReplaceSlot)->Unit(benchmark::kMicrosecond);

}  // namespace
