// Loudness meter costs per 512 stereo frames, next to libebur128 (loudness
// range on in both) on the same samples at the same placements, and the
// reader's cost on a ten-hour history.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "base/rt.h"
#include "dsp/loudness.h"
#include "../thread_time.h"

namespace {

constexpr std::size_t kLoudnessFrames = 512;
constexpr std::size_t kPage = 4096;

struct FreeArena {
  void operator()(char* p) const { std::free(p); }
};
using Arena = std::unique_ptr<char, FreeArena>;
Arena pageAligned(std::size_t bytes) { return Arena(static_cast<char*>(std::aligned_alloc(kPage, bytes))); }

// The input at `offset` bytes past a page boundary: left, right 16 KiB
// further on (the engine's mix buffers lie so, the same 4 KiB apart), and the
// same samples interleaved for libebur128 at the same page offset.
struct Input {
  Arena arena = pageAligned(16 * kPage);
  float* l;
  float* r;
  float* interleaved;
  explicit Input(std::size_t offset)
      : l(reinterpret_cast<float*>(arena.get() + offset)),
        r(reinterpret_cast<float*>(arena.get() + 4 * kPage + offset)),
        interleaved(reinterpret_cast<float*>(arena.get() + 8 * kPage + offset)) {
    std::mt19937 g(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (std::size_t i = 0; i < kLoudnessFrames; ++i) {
      l[i] = interleaved[2 * i] = u(g);
      r[i] = interleaved[2 * i + 1] = u(g);
    }
  }
};

// The meter at `offset` bytes past a page boundary.
struct PlacedMeter {
  Arena arena = pageAligned(sizeof(dsp::Loudness) + 2 * kPage);
  dsp::Loudness* m;
  explicit PlacedMeter(std::size_t offset) : m(new (arena.get() + offset) dsp::Loudness(48000)) {}
  ~PlacedMeter() { m->~Loudness(); }
};

// Both meters in turn within every iteration, each timed in thread CPU time,
// so both see the same core, the same neighbours and the same moments: on a
// shared machine a core can run both half again slower for seconds at a
// time, and measuring one after the other turned that into a ratio anywhere
// from 3x to 7x. Arguments: byte offsets of the input and of our meter past
// a page boundary (libebur128 keeps its state where its allocator puts it).
// Counters: microseconds per 512 frames of each, and their ratio.
void BM_LoudnessVsLibebur128(benchmark::State& state) {
  base::disableDenormals();  // as on the audio threads
  const Input in(static_cast<std::size_t>(state.range(0)));
  PlacedMeter ours(static_cast<std::size_t>(state.range(1)));
  ebur128_state* ref = ebur128_init(2, 48000,
                                    EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                        EBUR128_MODE_TRUE_PEAK);
  // About as long on each side per iteration.
  constexpr int kOurs = 8;
  double oursSec = 0, refSec = 0;
  for (auto _ : state) {
    const double t0 = benchsupport::threadCpuSeconds();
    for (int k = 0; k < kOurs; ++k) ours.m->Push({in.l, kLoudnessFrames}, {in.r, kLoudnessFrames});
    const double t1 = benchsupport::threadCpuSeconds();
    ebur128_add_frames_float(ref, in.interleaved, kLoudnessFrames);
    const double t2 = benchsupport::threadCpuSeconds();
    oursSec += t1 - t0;
    refSec += t2 - t1;
  }
  ebur128_destroy(&ref);
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = 1e6 * oursSec / (kOurs * n);
  state.counters["ebur128_us"] = 1e6 * refSec / n;
  state.counters["ratio"] = refSec * kOurs / oursSec;
}
BENCHMARK(BM_LoudnessVsLibebur128)
    ->ArgsProduct({{0, 16, 64, 4032, 4096}, {0, 16, 64, 4032, 4096}})
    ->ArgNames({"input", "meter"});

// A ten-hour measurement (360000 blocks). A 4 kHz meter has 400-frame
// blocks, so the measurement builds quickly; the reader's work does not depend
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
