// Impulse-response export: the direct convolution of the largest cabinet
// with the longest correction (the worst case a page call waits for), the
// equaliser's response alone, and WAV reading and writing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "app/measure/ir_export.h"
#include "app/measure/wav_mono.h"

namespace {

// Amplitude exp(-1e-4·i) times a slow sine: about 0.37 at i=10000 and near 0.0014 at i=65535, so
// every sample of any length is nonzero.
std::vector<float> decaying(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(std::exp(-1e-4 * i) * std::sin(0.01 * i));
  return v;
}

void BM_ConvolveTrim(benchmark::State& st) {
  const auto cab = decaying(static_cast<std::size_t>(st.range(0)));
  const auto eq = decaying(static_cast<std::size_t>(st.range(1)));
  for (auto _ : st) benchmark::DoNotOptimize(app::convolveTrim(cab, eq, cab.size()));
  // Counts cab×eq multiply-accumulates per iteration as a rate: 48000×2048 is 98,304,000 per
  // convolution, 65536×8192 is 536,870,912.
  st.counters["MACs/s"] = benchmark::Counter(static_cast<double>(cab.size() * eq.size()), benchmark::Counter::kIsIterationInvariantRate);
}
// Each pair is the cabinet length then the correction length.
BENCHMARK(BM_ConvolveTrim)->Args({48000, 2048})->Args({65536, 8192})->Unit(benchmark::kMillisecond);

void BM_EqImpulseResponse(benchmark::State& st) {
  const std::vector<double> gains(31, 3.0);
  // A flat 31-band curve at 3.0 for 48000 Hz; the argument sets the response length.
  for (auto _ : st) benchmark::DoNotOptimize(app::eqImpulseResponse(gains, 48000, static_cast<int>(st.range(0))));
}
BENCHMARK(BM_EqImpulseResponse)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond);

void BM_WavWriteRead(benchmark::State& st) {
  const auto ir = decaying(65536);
  // The process id keeps concurrent runs off each other's file; it is removed once timing ends.
  const auto path = (std::filesystem::temp_directory_path() / ("sorv-bench-" + std::to_string(::getpid()) + ".wav")).string();
  for (auto _ : st) {
    if (!app::writeWav24Mono(path, ir, 48000)) st.SkipWithError("write failed");
    benchmark::DoNotOptimize(app::readWavMono(path));
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_WavWriteRead)->Unit(benchmark::kMillisecond);

}  // namespace
