// The watchdog's xrun healing under a CPU hog, on the test sound server
// (scripts/testenv.sh; skipped without it): a channel and a bus between two
// null sinks run with the watchdog for a quiet spell, a spell with a busy
// loop on every core (SORV_HOG_SECONDS, default 60; the loops are bounded by
// `timeout`) and a recovery spell; per spell the xruns the rings counted
// and the heals the watchdog made.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "engine/watchdog.h"
#include "live_route.h"
#include "shell_run.h"

namespace {

using namespace std::chrono_literals;

struct Spell {
  double xruns = 0;
  double heals = 0;
  double firstHealS = -1;  // seconds into the spell; -1: none
};

// Runs for `seconds`, sampling once a second. A heal zeroes the rings'
// counters, so a count that went down starts a new run of the sum.
Spell watch(engine::Engine& e, int seconds) {
  Spell s;
  auto read = [&] {
    const auto x = engine::XrunStats(e);
    return std::pair{x.drops + x.underruns, engine::HealCount(e)};
  };
  auto [last, heals0] = read();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(1s);
    const auto [now, heals] = read();
    s.xruns += static_cast<double>(now >= last ? now - last : now);
    last = now;
    if (heals > heals0 && s.firstHealS < 0)
      s.firstHealS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.heals = static_cast<double>(heals - heals0);
  }
  return s;
}

void BM_XrunHealUnderCpuHog(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("no test sound server (scripts/testenv.sh)");
    return;
  }
  const char* env = std::getenv("SORV_HOG_SECONDS");
  const int hogSeconds = env ? std::atoi(env) : 60;
  const std::string tag = std::to_string(getpid());
  const std::string src = "sovb_" + tag + "_hsrc", dst = "sovb_" + tag + "_hdst";
  const int a = std::atoi(run("pactl load-module module-null-sink rate=48000 sink_name=" + src).c_str());
  const int b = std::atoi(run("pactl load-module module-null-sink rate=48000 sink_name=" + dst).c_str());
  {
    auto route = liveRoute(src, dst);
    if (!route) {
      state.SkipWithError(route.error().text.c_str());
      return;
    }
    auto& e = (*route)->e;
    auto stop = engine::StartWatchdog(*e);
    std::this_thread::sleep_for(3s);  // fresh null sinks leave their idle timer
    for (auto _ : state) {
      const Spell quiet = watch(*e, 20);
      run("for i in $(seq $(nproc)); do timeout " + std::to_string(hogSeconds) +
          " sh -c 'while :; do :; done' >/dev/null 2>&1 & done");
      const Spell hog = watch(*e, hogSeconds);
      std::this_thread::sleep_for(1s);  // the loops' timeout
      const Spell after = watch(*e, 30);
      state.counters["quiet_xruns"] = quiet.xruns;
      state.counters["quiet_heals"] = quiet.heals;
      state.counters["hog_xruns"] = hog.xruns;
      state.counters["hog_heals"] = hog.heals;
      state.counters["hog_first_heal_s"] = hog.firstHealS;
      state.counters["after_xruns"] = after.xruns;
      state.counters["after_heals"] = after.heals;
    }
    stop();
  }
  run("pactl unload-module " + std::to_string(a) + "; pactl unload-module " + std::to_string(b));
}
BENCHMARK(BM_XrunHealUnderCpuHog)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
