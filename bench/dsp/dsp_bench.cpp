// Cost of the signal blocks per period of 512 stereo frames at 48 kHz. Each
// iteration copies a fresh block of noise (see BM_CopyOnly for that share)
// and processes it, with flush-to-zero on as on every audio thread.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <array>
#include <random>
#include <vector>

#include "base/rt.h"
#include "dsp/biquad.h"
#include "dsp/crossover.h"
#include "dsp/delay_line.h"
#include "dsp/eq.h"
#include "dsp/limiter.h"
#include "dsp/peq.h"

namespace {

constexpr int kFrames = 512;
constexpr double kRate = 48000;

struct Block {
  std::vector<float> srcL, srcR, l, r;
  explicit Block(float amplitude) : srcL(kFrames), srcR(kFrames), l(kFrames), r(kFrames) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    for (int i = 0; i < kFrames; ++i) srcL[i] = d(rng), srcR[i] = d(rng);
  }
  void refill() {
    std::copy(srcL.begin(), srcL.end(), l.begin());
    std::copy(srcR.begin(), srcR.end(), r.begin());
  }
};

template <class F>
void runBlocks(benchmark::State& state, float amplitude, F&& process) {
  base::disableDenormals();
  Block b(amplitude);
  for (auto _ : state) {
    b.refill();
    process(std::span<float>(b.l), std::span<float>(b.r));
    benchmark::DoNotOptimize(b.l.data());
    benchmark::DoNotOptimize(b.r.data());
    benchmark::ClobberMemory();
  }
}

void BM_CopyOnly(benchmark::State& state) {
  runBlocks(state, 0.5f, [](std::span<float>, std::span<float>) {});
}
BENCHMARK(BM_CopyOnly);

void BM_Section(benchmark::State& state) {
  dsp::Biquad s;
  s.DesignPeaking(kRate, 1000, 6, 1);
  runBlocks(state, 0.5f, [&](auto l, auto r) { s.ProcessStereo(l, r); });
}
BENCHMARK(BM_Section);

std::vector<double> alternatingGains(double db) {
  std::vector<double> g(31);
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = i % 2 ? db : -db;
  return g;
}

void runEQ(benchmark::State& state, dsp::EQMode mode, double db) {
  dsp::EQ eq(kRate);
  eq.Configure(static_cast<int>(mode), alternatingGains(db));
  runBlocks(state, 0.5f, [&](auto l, auto r) { eq.Process(l, r); });
}

void BM_EQ31(benchmark::State& state) {
  runEQ(state, dsp::EQMode::Bands31, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_EQ31)->Arg(6)->Arg(0)->ArgName("dB");

void BM_EQ11(benchmark::State& state) { runEQ(state, dsp::EQMode::Bands11, 6); }
BENCHMARK(BM_EQ11);

// The 31-band EQ at +-6 dB with the sections in AVX vectors (arg 1, the
// default where the processor has AVX) or in SSE2 ones (arg 0).
void BM_EQ31Vectors(benchmark::State& state) {
  const bool wide = state.range(0) != 0;
  if (dsp::UseWideVectors(wide) != wide) {
    state.SkipWithError("no AVX");
    return;
  }
  runEQ(state, dsp::EQMode::Bands31, 6);
  dsp::UseWideVectors(true);
}
BENCHMARK(BM_EQ31Vectors)->Arg(1)->Arg(0)->ArgName("avx");

// The state decays toward denormal numbers during silence; with flush-to-zero
// (arg 1, as on audio threads) it flushes, without it (arg 0) it crawls.
void BM_EQ31AfterSilence(benchmark::State& state) {
  const bool ftz = state.range(0) != 0;
  const unsigned saved = _mm_getcsr();
  dsp::EQ eq(kRate);
  eq.Configure(4, alternatingGains(6));
  Block noise(0.5f);
  noise.refill();
  eq.Process(noise.l, noise.r);
  std::vector<float> l(kFrames), r(kFrames);
  _mm_setcsr(saved & ~0x8040u);
  if (ftz) base::disableDenormals();
  for (int i = 0; i < 40 * 48000 / kFrames; ++i) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    eq.Process(l, r);
  }
  for (auto _ : state) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    eq.Process(l, r);
    benchmark::DoNotOptimize(l.data());
    benchmark::ClobberMemory();
  }
  _mm_setcsr(saved);
}
BENCHMARK(BM_EQ31AfterSilence)->Arg(1)->Arg(0)->ArgName("ftz");

void BM_PEQ20(benchmark::State& state) {
  dsp::PEQ peq(kRate);
  std::vector<dsp::PEQFilter> filters;
  for (int i = 0; i < 20; ++i) filters.push_back({true, "PK", 30.0 * (i + 1) * (i + 1), 3, 1.4});
  peq.Configure(filters, -3);
  runBlocks(state, 0.5f, [&](auto l, auto r) { peq.Process(l, r); });
}
BENCHMARK(BM_PEQ20);

void BM_Crossover(benchmark::State& state) {
  dsp::Crossover x;
  x.Set(48000, "bp", 200, 2000, static_cast<int>(state.range(0)));
  runBlocks(state, 0.5f, [&](auto l, auto r) { x.Process(l, r); });
}
BENCHMARK(BM_Crossover)->Arg(24)->Arg(48)->ArgName("bp_slope");

void BM_Delay(benchmark::State& state) {
  dsp::DelayLine d(48000);
  d.SetDelayMS(10, 48000);
  d.Reset();
  runBlocks(state, 0.5f, [&](auto l, auto r) { d.Process(l, r); });
}
BENCHMARK(BM_Delay);

// Arg: peak amplitude of the noise in percent; 200 limits all the time,
// 50 stays below the ceiling.
void BM_Limiter(benchmark::State& state) {
  dsp::Limiter lim(kRate);
  runBlocks(state, static_cast<float>(state.range(0)) / 100,
            [&](auto l, auto r) { lim.Process(l, r); });
}
BENCHMARK(BM_Limiter)->Arg(200)->Arg(50)->ArgName("peak_pct");

}  // namespace
