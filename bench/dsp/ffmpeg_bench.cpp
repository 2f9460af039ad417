// ffmpeg's biquad filter on the same kind of signal as BM_Section, for
// comparison: single-threaded ffmpeg filters 10 minutes of stereo noise once
// with the section and once through a pass-through graph of the same sample
// format; the difference in its CPU time per 512 frames is reported as the
// iteration time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dsp/biquad_coefs.h"

namespace {

constexpr int kSeconds = 60, kLoops = 10, kRate = 48000, kFrames = 512;

const std::string& inputFile() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("sorv-bench-" + std::to_string(getpid()) + ".f32");
    std::vector<float> x(std::size_t(kSeconds) * kRate * 2);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (float& v : x) v = d(rng);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
    std::atexit([] { std::filesystem::remove(inputFile()); });
    return p.string();
  }();
  return path;
}

double childUserSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6;
}

// User CPU seconds ffmpeg spends on the graph, or -1.
double secondsFor(const std::string& graph) {
  const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -stream_loop " +
                          std::to_string(kLoops - 1) + " -f f32le -ar " + std::to_string(kRate) +
                          " -ac 2 -i " + inputFile() + " -af '" + graph + "' -f null -";
  const double t0 = childUserSeconds();
  if (std::system(cmd.c_str()) != 0) return -1;
  return childUserSeconds() - t0;
}

// Arg 0: ffmpeg computes in 32-bit floats; arg 1: in 64-bit floats (our
// precision).
void BM_FfmpegBiquad(benchmark::State& state) {
  const bool f64 = state.range(0) == 1;
  const auto c = dsp::designPeaking(kRate, 1000, 6, 1);
  const std::string fmt = f64 ? "dbl" : "flt";
  const std::string biquad = "aformat=sample_fmts=" + fmt + ",biquad=b0=" + std::to_string(c.b0) +
                             ":b1=" + std::to_string(c.b1) + ":b2=" + std::to_string(c.b2) +
                             ":a0=1:a1=" + std::to_string(c.a1) + ":a2=" + std::to_string(c.a2) +
                             ":precision=" + (f64 ? "f64" : "f32");
  const std::string passThrough = "aformat=sample_fmts=" + fmt + ",anull";
  const double blocks = double(kSeconds) * kLoops * kRate / kFrames;
  for (auto _ : state) {
    const double with = secondsFor(biquad), without = secondsFor(passThrough);
    if (with < 0 || without < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(std::max(with - without, 0.0) / blocks);
  }
}
BENCHMARK(BM_FfmpegBiquad)->Arg(0)->Arg(1)->ArgName("f64")->Iterations(5)->UseManualTime();

}  // namespace
