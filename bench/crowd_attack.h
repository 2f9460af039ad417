// The benchmarks of the servers under a crowd of hosts on the LAN: attack
// number state.range(0) of the hostile-peer table runs for
// SORV_BENCH_SECONDS (default 10) inside side A of a fresh namespace pair
// (root only). `attack(ns, crowdAttack, run)` starts the server, runs it and
// sets the counters; the plain client's share answered, and how much the
// process grew meanwhile (the attackers are in it too), are set here.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "in_netns.h"
#include "rss.h"
#include "support/hostile_http.h"

template <class Attack>
void benchCrowdAttack(benchmark::State& state, Attack attack) {
  const auto& a = testsupport::crowdAttacks()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(a.what);
  const char* env = std::getenv("SORV_BENCH_SECONDS");
  testsupport::CrowdRun run;
  run.seconds = std::chrono::duration<double>(env ? std::atof(env) : 10);
  benchInNetns(state, [&](testsupport::NetnsPair& ns) {
    for (auto _ : state) {
      const long before = rssKiB();
      const testsupport::CrowdOutcome out = attack(ns, a, run);
      state.counters["rss_growth_MiB"] = static_cast<double>(rssKiB() - before) / 1024;
      state.counters["plain_answered_%"] = 100 * out.answeredShare();
      state.counters["plain_requests"] = static_cast<double>(testsupport::CrowdOutcome::count(out.plain));
    }
  });
}
