// The channel ring: one write and one read of a period, as a strip and a bus
// render do it.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/ring.h"

namespace {

void BM_RingWriteRead(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  engine::ringBuffer ring(engine::kChanRingFrames, engine::kRingPrefill);
  std::vector<float> in(2 * frames, 0.25f), out(2 * frames);
  ring.Write(std::vector<float>(2 * engine::kRingPrefill, 0.1f));
  for (auto _ : state) {
    ring.Write(in);
    ring.ReadAdd(out, 1.0f, 1.0f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_RingWriteRead)->Arg(128)->Arg(512)->Arg(2048);

}  // namespace
