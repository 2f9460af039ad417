// The remote control under load while sound flows: the application object's
// own server over the real engine, a tone captured from one null sink of the
// test sound server and mixed into a bus on another, and wrk against
// /api/state on 127.0.0.1 for SORV_WRK_SECONDS (default 30). Counters:
// requests per second, the 99th percentile latency, and how far the engine's
// xrun counters (ring drops and underruns) moved during the run.
#include "app/app.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "platform/pulse/device_id.h"
#include "support/pulse_env.h"

#include "../../tests/app/curl_client.h"
#include "wrk_run.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

void BM_ControlStateWrkWhilePlaying(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("no test sound server (scripts/testenv.sh)");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("sorv-ctlbench-" + std::to_string(::getpid()));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  testsupport::NullSink src("wrksrc"), out("wrkout");
  app::TestShell shell;
  app::DesktopApp a;
  a.OnStartup(&shell);
  auto e = a.audioEngine();
  if (!e) {
    state.SkipWithError("no engine");
    return;
  }
  const int port = testsupport::freePort();
  a.SetControlSettings({true, port, false});

  engine::BusConfig bus;
  bus.name = "Bus 1";
  bus.deviceId = pulse::DeviceID::fromName(out.name).hex();
  engine::ChannelConfig ch;
  ch.name = "Tone";
  ch.deviceId = pulse::DeviceID::fromName(src.name).hex();
  ch.isLoopback = true;
  ch.faderEnabled = true;
  ch.busAssignments = {0};
  if (!a.SetBus(bus).ok() || !a.AddChannel(ch).ok()) {
    state.SkipWithError("mixer set-up failed");
    return;
  }
  const char* env = std::getenv("SORV_WRK_SECONDS");
  const int seconds = env ? std::atoi(env) : 30;
  testsupport::Player tone(src.name, testsupport::sine(1000, 0.5, seconds + 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // fresh null sinks leave their idle timer

  benchsupport::WrkResult r;
  engine::Xruns before, after;
  double busDB = -120;
  for (auto _ : state) {
    before = engine::XrunStats(*e);
    r = benchsupport::runWrk("http://127.0.0.1:" + std::to_string(port) + "/api/state", seconds);
    after = engine::XrunStats(*e);
    busDB = a.Levels()->buses[0];
    state.SetIterationTime(seconds);
  }
  state.counters["requests_per_s"] = r.rps;
  state.counters["p99_ms"] = r.p99ms;
  state.counters["xrun_drops"] = static_cast<double>(after.drops - before.drops);
  state.counters["xrun_underruns"] = static_cast<double>(after.underruns - before.underruns);
  state.counters["bus_dB"] = busDB;  // the tone was flowing: about -9
  a.OnShutdown(&shell);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ControlStateWrkWhilePlaying)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
