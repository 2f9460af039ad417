// Loudness meter costs per 512 stereo frames, next to libebur128 on the same
// buffer, and the reader's cost on a ten-hour history.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/loudness.h"

namespace {

constexpr std::size_t kFrames = 512;

struct Buffer {
  std::vector<float> l, r, interleaved;
  Buffer() : l(kFrames), r(kFrames), interleaved(2 * kFrames) {
    std::mt19937 g(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (std::size_t i = 0; i < kFrames; ++i) {
      l[i] = interleaved[2 * i] = u(g);
      r[i] = interleaved[2 * i + 1] = u(g);
    }
  }
};

void BM_LoudnessPush(benchmark::State& state) {
  Buffer b;
  dsp::Loudness m(48000);
  for (auto _ : state) m.Push(b.l, b.r);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_LoudnessPush);

void BM_Libebur128AddFrames(benchmark::State& state) {
  Buffer b;
  ebur128_state* st =
      ebur128_init(2, 48000, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  for (auto _ : state) ebur128_add_frames_float(st, b.interleaved.data(), kFrames);
  state.SetItemsProcessed(state.iterations() * kFrames);
  ebur128_destroy(&st);
}
BENCHMARK(BM_Libebur128AddFrames);

// A ten-hour history (360000 blocks, at the cap). A 4 kHz meter has 400-frame
// blocks, so the history builds quickly; the reader's work does not depend
// on the rate. Each iteration adds one block, as a poll between two blocks
// sees, and reads.
void BM_LoudnessReading10h(benchmark::State& state) {
  dsp::Loudness m(4000);
  std::vector<float> x(400 * 10000);
  std::mt19937 g(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = u(g) * static_cast<float>(0.05 + 0.3 * ((i / 400000) % 7) / 7.0);
  for (int k = 0; k < 36; ++k) {
    m.Push(x, x);
    benchmark::DoNotOptimize(m.Reading());
  }
  std::size_t pos = 0;
  for (auto _ : state) {
    m.Push({x.data() + pos, 400}, {x.data() + pos, 400});
    pos = (pos + 400) % x.size();
    benchmark::DoNotOptimize(m.Reading());
  }
}
BENCHMARK(BM_LoudnessReading10h)->Unit(benchmark::kMicrosecond);

}  // namespace
