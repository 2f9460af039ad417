// The remote-control server under load, over a LAN of its own (root only):
// wrk from side B of a namespace pair against the state route and an image
// route of the server open to the LAN on side A, SORV_WRK_SECONDS each
// (default 30), first with 12 connections from one address (what the server
// lets an address hold), then with 6 from each of 16 addresses. Reports for
// each run the requests answered per second, those refused per second (503:
// the image queue is full), the connections that failed, and the 99th
// percentile latency of all answers, refusals included; the one-address
// figures suffixed "_1addr", the others "_16addr".
#include "app/control/control_server.h"
#include "support/free_port.h"

#include "../../tests/app/fake_control_engine.h"
#include "../in_netns.h"
#include "../spread_sources.h"
#include "wrk_run.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::NetnsPair;

// Half the per-address cap: a connection wrk opens again may land on any
// address and still fit.
constexpr int kAddresses = 16, kPerAddress = 6, kOneAddress = 12;

void BM_ControlServerWrk(benchmark::State& state, const char* path) {
  benchInNetns(state, [&](NetnsPair& ns) {
    testsupport::FakeControlEngine engine;
    engine.chans = {{1, "Mic", -10, false}, {3, "Spotify", -3.5, false}};
    engine.busList = {{0, "Speakers", -3, false}};
    engine.lv.channels = {{1, -20}, {3, -6}};
    app::ControlServer server(engine, "/dev/null/control.json");
    const int port = testsupport::freePort();
    server.Apply({true, port, true});
    const auto hosts = ns.hosts(NetnsPair::B, kAddresses);
    if (hosts.empty()) return state.SkipWithError("could not add the hosts");
    const char* env = std::getenv("SORV_WRK_SECONDS");
    const int seconds = env ? std::atoi(env) : 30;
    const std::string url = std::string("http://") + NetnsPair::addr(NetnsPair::A) + ":" + std::to_string(port) + path;
    // Both runs go through the same address rewriting, so they differ only
    // in how many addresses the connections come from.
    const auto run = [&](const std::vector<std::string>& from, int connections, const std::string& suffix) {
      if (!spreadSources(ns, port, from)) return state.SkipWithError("nft could not spread the sources");
      const auto r = benchsupport::runWrk(url, seconds, connections, ns.exec(NetnsPair::B));
      state.counters["rps" + suffix] = r.rps - r.refused / seconds;
      state.counters["refused_per_s" + suffix] = r.refused / seconds;
      state.counters["socket_errors" + suffix] = r.socketErrors;
      state.counters["p99_ms" + suffix] = r.p99ms;
    };
    for (auto _ : state) {
      run({hosts.front()}, kOneAddress, "_1addr");
      run(hosts, kAddresses * kPerAddress, "_" + std::to_string(kAddresses) + "addr");
      state.SetIterationTime(2.0 * seconds);
    }
  });
}
BENCHMARK_CAPTURE(BM_ControlServerWrk, state, "/api/state")->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_ControlServerWrk, image, "/api/img/ch/Spotify.png")->Iterations(1)->UseManualTime();

}  // namespace
