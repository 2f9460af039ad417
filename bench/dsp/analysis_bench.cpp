// Analyser and feedback-detection costs: one Analyze and one Detect step, and
// the audio thread's share per 512 stereo frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/feedback.h"
#include "dsp/rta.h"

namespace {

constexpr std::size_t kAnalysisFrames = 512;

std::vector<float> tone(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.1 * std::sin(0.13 * static_cast<double>(i)));
  return x;
}

void BM_RTAAnalyze(benchmark::State& state) {
  dsp::RTA rta(48000);
  const auto x = tone(8192);
  rta.Push(x, x);
  for (auto _ : state) benchmark::DoNotOptimize(rta.Analyze(false));
}
BENCHMARK(BM_RTAAnalyze)->Unit(benchmark::kMicrosecond);

void BM_RTAPush(benchmark::State& state) {
  dsp::RTA rta(48000);
  const auto x = tone(kAnalysisFrames);
  for (auto _ : state) rta.Push(x, x);
  state.SetItemsProcessed(state.iterations() * kAnalysisFrames);
}
BENCHMARK(BM_RTAPush);

void BM_FeedbackDetect(benchmark::State& state) {
  dsp::FeedbackProcessor fb(48000);
  fb.SetOn(true);
  const auto x = tone(8192);
  fb.Push(x, x);
  for (auto _ : state) benchmark::DoNotOptimize(fb.Detect());
}
BENCHMARK(BM_FeedbackDetect)->Unit(benchmark::kMicrosecond);

// The audio thread's side with all 12 notches placed: ring copy and notches.
void BM_FeedbackProcess12Notches(benchmark::State& state) {
  dsp::FeedbackProcessor fb(48000);
  fb.SetOn(true);
  fb.SetMode(true);  // fixed notches stay while the later ones are placed
  // Twelve steady tones a quarter octave apart, each held until placed.
  for (int n = 0; n < 12; ++n) {
    const double hz = 300 * std::pow(2.0, n / 4.0);
    std::vector<float> x(4096);
    for (int step = 0; step < 18; ++step) {
      for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000));
      fb.Push(x, x);
      fb.Detect();
    }
  }
  if (!fb.List() || fb.List()->size() != 12) state.SkipWithError("notches not placed");
  auto l = tone(kAnalysisFrames), r = tone(kAnalysisFrames);
  for (auto _ : state) {
    fb.Process(l, r);
    fb.Push(l, r);
  }
  state.SetItemsProcessed(state.iterations() * kAnalysisFrames);
}
BENCHMARK(BM_FeedbackProcess12Notches);

}  // namespace
