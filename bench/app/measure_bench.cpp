// Room measurements: the work each step does on the measurement's task
// (finding the chirp in one 1.5 s take, one averaged analyser reading,
// reading a calibration file), and on the test sound server the wall time of
// one automatic equalisation (3 s, the shortest) and of one alignment round
// (2 passes: 4 takes), both on a bus whose sink's monitor is the microphone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/measure/auto_eq.h"
#include "app/measure/cal_file.h"
#include "dsp/chirp.h"
#include "dsp/pink_noise.h"
#include "dsp/rta.h"
#include "engine/engine.h"
#include "engine/measure.h"
#include "platform/pulse/device_id.h"
#include "support/desktop_app.h"
#include "support/pulse_env.h"
#include "support/test_shell.h"

namespace {

using namespace std::chrono_literals;

void BM_ChirpArrivalInATake(benchmark::State& st) {
  const auto chirp = dsp::BuildChirp(48000);
  std::vector<float> rec(72000);  // 1.5 s
  for (std::size_t i = 0; i < chirp.size(); ++i) rec[9000 + i] = 0.3f * chirp[i];
  for (auto _ : st) benchmark::DoNotOptimize(dsp::FindChirpArrival(rec, chirp));
  st.SetLabel("one 1.5 s take");
}
BENCHMARK(BM_ChirpArrivalInATake)->Unit(benchmark::kMillisecond);

void BM_AutoEQReading(benchmark::State& st) {
  dsp::RTA rta(48000);
  dsp::PinkNoise pink(0x5EED);
  std::vector<float> l(4096), r(4096);
  pink.Fill(l, r, 0.5);
  rta.Push(l, r);
  app::BandAverage avg;
  for (auto _ : st) {
    const auto lv = rta.Analyze(true);
    benchmark::DoNotOptimize(avg.add(std::vector<double>(lv.begin(), lv.end())));
  }
}
BENCHMARK(BM_AutoEQReading)->Unit(benchmark::kMicrosecond);

void BM_CalFileParse(benchmark::State& st) {
  std::string text = "\"Sens Factor =-1.2dB\"\n";
  for (int i = 0; i < 600; ++i) {
    text += std::to_string(10 * std::pow(2000.0, i / 600.0)) + "\t" + std::to_string(std::sin(i * 0.01)) + "\t0.0\n";
  }
  for (auto _ : st) benchmark::DoNotOptimize(app::parseCalFile(text));
  st.SetLabel("600 points");
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_CalFileParse)->Unit(benchmark::kMicrosecond);

// The application with bus 0 (and bus 1) on one null sink whose monitor is
// channel `mic`'s microphone.
struct LiveRig {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sorv-measbench-" + std::to_string(::getpid()));
  testsupport::NullSink sink{"measbench"};
  app::TestShell shell;
  app::DesktopApp a;
  std::int64_t mic = -1;
  LiveRig() {
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    a.OnStartup(&shell);
    if (!a.audioEngine()) return;
    const auto id = pulse::DeviceID::fromName(sink.name).hex();
    for (int i = 0; i < 2; ++i) {
      engine::BusConfig b;
      b.index = i;
      b.deviceId = id;
      if (!a.SetBus(b).ok()) return;
    }
    engine::ChannelConfig c;
    c.deviceId = id;
    c.isLoopback = true;
    auto added = a.AddChannel(c);
    if (!added.ok()) return;
    std::this_thread::sleep_for(2s);  // a fresh sink may sleep before it serves
    mic = *added;
  }
  ~LiveRig() {
    a.OnShutdown(&shell);
    std::filesystem::remove_all(dir);
  }
};

void BM_AutoEQRun(benchmark::State& st) {
  if (!std::getenv("PULSE_SERVER")) return st.SkipWithError("no test sound server (scripts/testenv.sh)");
  LiveRig rig;
  if (rig.mic < 0) return st.SkipWithError("mixer set-up failed");
  for (auto _ : st) {
    if (auto r = rig.a.RunAutoEQ(0, rig.mic, 3, -20); !r.ok()) return st.SkipWithError(r.error().text.c_str());
  }
}
BENCHMARK(BM_AutoEQRun)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AlignmentRound(benchmark::State& st) {
  if (!std::getenv("PULSE_SERVER")) return st.SkipWithError("no test sound server (scripts/testenv.sh)");
  LiveRig rig;
  if (rig.mic < 0) return st.SkipWithError("mixer set-up failed");
  for (auto _ : st) {
    if (auto r = rig.a.MeasureAlignment(0, 1, rig.mic, 2); !r.ok()) return st.SkipWithError(r.error().text.c_str());
  }
  st.SetLabel("2 passes, 4 takes");
}
BENCHMARK(BM_AlignmentRound)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
