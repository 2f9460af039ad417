// CPU time per stereo output frame of our resampler next to libsoxr
// (fixed-rate and variable-rate) and libsamplerate. Every side gets the same
// interleaved stereo float blocks of 480 input frames, as the receiver feeds
// them, and the ones that can change their ratio are handed it on every
// block, as the drift controller does.
//
// Arguments: input rate, output rate. 48024 and 47976 -> 48000 are the drift
// case, a sender's clock 500 ppm fast or slow.
#include "engine/resample.h"

#include "../../tests/engine/resample_soxr.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::size_t kBlock = 480;

std::vector<float> signal() {
  std::vector<float> v(2 * kBlock);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5f * std::sin(0.37f * static_cast<float>(i));
  return v;
}

double inRate(const benchmark::State& state) { return static_cast<double>(state.range(0)); }
double outRate(const benchmark::State& state) { return static_cast<double>(state.range(1)); }

void countFrames(benchmark::State& state, std::size_t frames) {
  state.counters["s/frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ResampleOurs(benchmark::State& state) {
  const double step = inRate(state) / outRate(state);
  engine::sincResampler rs(step > 1 ? 0.92 / step : 0.92);
  rs.reserve(kBlock);
  const auto in = signal();
  std::vector<float> out;
  out.reserve(4 * kBlock);
  std::size_t frames = 0;
  for (auto _ : state) {
    out.clear();
    rs.process(in, step, out);
    frames += out.size() / 2;
    benchmark::DoNotOptimize(out.data());
  }
  countFrames(state, frames);
}

// `variable`: soxr's variable-rate mode; `recipe`: its quality.
void BM_ResampleSoxr(benchmark::State& state, bool variable, unsigned long recipe) {
  const soxrref::Api* api = soxrref::api();
  if (api == nullptr) {
    state.SkipWithError("libsoxr.so.0 not found");
    return;
  }
  soxrref::Resampler rs(*api, inRate(state), outRate(state), variable, recipe);
  const auto in = signal();
  std::vector<float> out(8 * kBlock);
  std::size_t frames = 0;
  for (auto _ : state) {
    if (variable) rs.ratio(inRate(state) / outRate(state));
    frames += rs.process(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  countFrames(state, frames);
}

void BM_ResampleLibsamplerate(benchmark::State& state, int converter) {
  int err = 0;
  SRC_STATE* src = src_new(converter, 2, &err);
  if (src == nullptr) {
    state.SkipWithError(src_strerror(err));
    return;
  }
  const auto in = signal();
  std::vector<float> out(8 * kBlock);
  std::size_t frames = 0;
  for (auto _ : state) {
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = kBlock;
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size() / 2);
    d.src_ratio = outRate(state) / inRate(state);
    src_process(src, &d);
    frames += static_cast<std::size_t>(d.output_frames_gen);
    benchmark::DoNotOptimize(out.data());
  }
  src_delete(src);
  countFrames(state, frames);
}

void conversions(benchmark::internal::Benchmark* b) {
  b->Args({44100, 48000})->Args({48000, 44100})->Args({48024, 48000})->Args({47976, 48000});
}

BENCHMARK(BM_ResampleOurs)->Apply(conversions);
BENCHMARK_CAPTURE(BM_ResampleSoxr, fixed_hq, false, SOXR_HQ)->Apply(conversions);
BENCHMARK_CAPTURE(BM_ResampleSoxr, variable_hq, true, SOXR_HQ)->Apply(conversions);
BENCHMARK_CAPTURE(BM_ResampleSoxr, fixed_mq, false, SOXR_MQ)->Apply(conversions);
BENCHMARK_CAPTURE(BM_ResampleSoxr, variable_mq, true, SOXR_MQ)->Apply(conversions);
BENCHMARK_CAPTURE(BM_ResampleLibsamplerate, sinc_fastest, SRC_SINC_FASTEST)->Apply(conversions);
BENCHMARK_CAPTURE(BM_ResampleLibsamplerate, sinc_medium, SRC_SINC_MEDIUM_QUALITY)
    ->Apply(conversions);

}  // namespace
