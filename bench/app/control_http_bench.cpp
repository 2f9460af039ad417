// The remote-control server under load: wrk against the state route and an
// image route on 127.0.0.1 (SORV_WRK_SECONDS each, default 30), reporting
// requests per second and the 99th percentile latency as counters.
#include "app/control/control_server.h"

#include "../../tests/app/curl_client.h"
#include "../../tests/app/fake_control_engine.h"
#include "wrk_run.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using testsupport::freePort;

void BM_ControlServerWrk(benchmark::State& state, const char* path) {
  testsupport::FakeControlEngine engine;
  engine.chans = {{1, "Mic", -10, false}, {3, "Spotify", -3.5, false}};
  engine.busList = {{0, "Speakers", -3, false}};
  engine.lv.channels = {{1, -20}, {3, -6}};
  app::ControlServer server(engine, "/dev/null/control.json");
  const int port = freePort();
  server.Apply({true, port, false});
  const char* env = std::getenv("SORV_WRK_SECONDS");
  const int seconds = env ? std::atoi(env) : 30;
  benchsupport::WrkResult r;
  for (auto _ : state) {
    r = benchsupport::runWrk("http://127.0.0.1:" + std::to_string(port) + path, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["requests_per_s"] = r.rps;
  state.counters["p99_ms"] = r.p99ms;
}
BENCHMARK_CAPTURE(BM_ControlServerWrk, state, "/api/state")->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_ControlServerWrk, image, "/api/img/ch/Spotify.png")->Iterations(1)->UseManualTime();

}  // namespace
