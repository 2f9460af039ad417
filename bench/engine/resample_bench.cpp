// Cost per stereo output frame of our resampler next to libsoxr's
// variable-rate mode, in 480-frame input blocks as the receiver feeds them.
#include "engine/resample.h"

#include "../../tests/engine/resample_soxr.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::size_t kBlock = 480;

std::vector<float> noise() {
  std::vector<float> v(2 * kBlock);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5f * std::sin(0.37f * static_cast<float>(i));
  return v;
}

// range(0): input rate; output 48000.
void BM_ResampleOurs(benchmark::State& state) {
  const double step = static_cast<double>(state.range(0)) / 48000;
  engine::sincResampler rs(step > 1 ? 0.92 / step : 0.92);
  rs.reserve(kBlock);
  const auto in = noise();
  std::vector<float> out;
  out.reserve(4 * kBlock);
  std::size_t frames = 0;
  for (auto _ : state) {
    out.clear();
    rs.process(in, step, out);
    frames += out.size() / 2;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["s/frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ResampleSoxrVariable(benchmark::State& state) {
  const soxrref::Api* api = soxrref::api();
  if (api == nullptr) {
    state.SkipWithError("libsoxr.so.0 not found");
    return;
  }
  soxrref::Resampler rs(*api, static_cast<double>(state.range(0)), 48000, true);
  const auto in = noise();
  std::vector<float> out(8 * kBlock);
  std::size_t frames = 0;
  for (auto _ : state) {
    frames += rs.process(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["s/frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ResampleOurs)->Arg(44100)->Arg(48048)->Arg(96000);
BENCHMARK(BM_ResampleSoxrVariable)->Arg(44100)->Arg(48048)->Arg(96000);

}  // namespace
