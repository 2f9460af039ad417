// Latency and glitches of a route on the sound server: a channel records the
// loopback of a null sink, a bus plays on a second null sink, read back from
// that sink's monitor; next to the server's own module-loopback between the
// same sinks at the lowest latency_msec that carried a sine without a glitch
// (tried from low to high). One run reports, per capture period (128 and 512
// frames):
//   engine<P>_ms    impulse latency of the route
//   share<P>_ms     the same less the channel ring's prefill
//   glitches<P>     breaks in a sine carried for the soak time
//   underruns<P>    server underruns of the bus's playback meanwhile
//   ring_underruns<P>, refills<P>  reads the channel's ring could not fill,
//                   and how often it collected its prefill again
// and for module-loopback: loopback_latency_msec, loopback_ms,
// loopback_glitches. load1 is the one-minute load at the end. Needs the
// test sound server (scripts/testenv.sh); skipped without it.
// SORV_BENCH_SECONDS sets each soak (default 20).
//
// Each path is timed as impulse position in the recording minus its position
// in the played file, less the same for the impulse played straight into the
// second sink (which takes out the player's and recorder's own delays).
// Medians of several takes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "../sine_glitches.h"
#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "engine/ring.h"
#include "live_route.h"
#include "shell_run.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr double kImpulseAt = 0.5;  // seconds into the played file

struct Module {
  explicit Module(const std::string& args) : index(std::atoi(run("pactl load-module " + args).c_str())) {}
  ~Module() { run("pactl unload-module " + std::to_string(index)); }
  int index;
};

// Position (frames) of the impulse in a recording of `source` while
// `file` plays into `sink`; -1 when none arrived.
double arrival(const std::string& sink, const std::string& source, const std::string& file) {
  std::string raw;
  std::thread rec([&] {
    raw = run("timeout 6 parec --raw --format=float32le --rate=48000 --channels=2 --latency-msec=5"
              " --device=" + source + " | head -c " + std::to_string(2 * 4 * kRate * 2));
  });
  std::this_thread::sleep_for(200ms);
  run("pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20"
      " --device=" + sink + " " + file);
  rec.join();
  const auto* s = reinterpret_cast<const float*>(raw.data());
  const std::size_t n = raw.size() / sizeof(float);
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] > 0.3f) return static_cast<double>(i / 2);
  }
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Latency of the path into `dst` in ms: median over takes, less the direct
// path into dst.
double pathMs(const std::string& src, const std::string& dst, const std::string& file) {
  std::vector<double> path, direct;
  for (int k = 0; k < 5; ++k) {
    direct.push_back(arrival(dst, dst + ".monitor", file));
    path.push_back(arrival(src, dst + ".monitor", file));
  }
  return (median(path) - median(direct)) * 1000.0 / kRate;
}

double soakSeconds() {
  const char* s = std::getenv("SORV_BENCH_SECONDS");
  return s && *s ? std::atof(s) : 20.0;
}

void writeRaw(const std::string& file, const std::vector<float>& s) {
  FILE* f = fopen(file.c_str(), "wb");
  fwrite(s.data(), sizeof(float), s.size(), f);
  fclose(f);
}

// Glitches in a sine played into `src` for the soak time, as recorded from
// `dst`'s monitor (the first second, start-up, is not judged).
int soakGlitches(const std::string& src, const std::string& dst, const std::string& sineFile) {
  const double secs = soakSeconds();
  std::thread play([&] {
    run("pacat --playback --raw --format=float32le --rate=48000 --channels=2 --device=" + src + " " +
        sineFile);
  });
  std::this_thread::sleep_for(1s);
  const auto bytes = static_cast<std::size_t>(secs * kRate) * 2 * sizeof(float);
  const std::string raw = run("timeout " + std::to_string(secs + 5) +
                              " parec --raw --format=float32le --rate=48000 --channels=2 --device=" +
                              dst + ".monitor | head -c " + std::to_string(bytes));
  play.join();
  const auto* f = reinterpret_cast<const float*>(raw.data());
  std::vector<float> left;
  for (std::size_t i = 2 * kRate; i + 1 < raw.size() / sizeof(float); i += 2) left.push_back(f[i]);
  return sineGlitches(left);
}

double load1() {
  double l = -1;
  std::ifstream("/proc/loadavg") >> l;
  return l;
}

void BM_RouteLatency(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("no test sound server (scripts/testenv.sh)");
    return;
  }
  const std::string tag = std::to_string(getpid());
  const std::string src = "sovb_" + tag + "_src", dst = "sovb_" + tag + "_dst";
  Module a("module-null-sink rate=48000 format=float32le sink_name=" + src);
  Module b("module-null-sink rate=48000 format=float32le sink_name=" + dst);
  const std::string file = "/tmp/sovb-impulse-" + tag + ".raw";
  const std::string sineFile = "/tmp/sovb-sine-" + tag + ".raw";
  {
    std::vector<float> s(2 * kRate * 3 / 2, 0.0f);
    s[2 * static_cast<std::size_t>(kImpulseAt * kRate)] = 0.9f;
    s[2 * static_cast<std::size_t>(kImpulseAt * kRate) + 1] = 0.9f;
    writeRaw(file, s);
    std::vector<float> sine(2 * static_cast<std::size_t>((soakSeconds() + 3) * kRate));
    for (std::size_t i = 0; i < sine.size() / 2; ++i) {
      sine[2 * i] = sine[2 * i + 1] =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kGlitchSineHz * static_cast<double>(i) / kRate));
    }
    writeRaw(sineFile, sine);
  }
  auto route = liveRoute(src, dst);
  if (!route) {
    state.SkipWithError(route.error().text.c_str());
    return;
  }
  auto& e = (*route)->e;
  auto& ch = (*route)->ch;
  const double prefillMs = engine::kRingPrefill * 1000.0 / kRate;
  // Lowest first: module-loopback's search below stops at the first setting
  // without a glitch.
  const std::vector<int> ladder = {5, 10, 15, 20, 30, 40, 60};

  for (auto _ : state) {
    for (const std::int64_t period : {128, 512}) {
      const std::string p = std::to_string(period);
      engine::SetBufferFrames(*e, period);
      std::this_thread::sleep_for(2500ms);  // fresh null sinks leave their idle timer
      const double ms = pathMs(src, dst, file);
      auto* ring = e->channels.at(ch.id)->rings[0].load();
      auto* out = e->buses[0]->playback.get();
      const auto under0 = out->underruns();
      const auto ringUnder0 = ring->Underruns.load(), primes0 = ring->primes.load();
      state.counters["glitches" + p] = soakGlitches(src, dst, sineFile);
      state.counters["underruns" + p] = static_cast<double>(out->underruns() - under0);
      state.counters["ring_underruns" + p] = static_cast<double>(ring->Underruns.load() - ringUnder0);
      state.counters["refills" + p] = static_cast<double>(ring->primes.load() - primes0);
      state.counters["engine" + p + "_ms"] = ms;
      state.counters["share" + p + "_ms"] = ms - prefillMs;
    }
    // The engine's stream stays on src (no bus), so both sinks stay awake.
    ch.busAssignments.clear();
    (void)engine::UpdateChannel(*e, ch);
    for (const int msec : ladder) {
      Module lb("module-loopback source=" + src + ".monitor sink=" + dst + " latency_msec=" +
                std::to_string(msec) + " source_dont_move=true sink_dont_move=true");
      std::this_thread::sleep_for(1500ms);
      const int glitches = soakGlitches(src, dst, sineFile);
      if (glitches > 0 && msec != ladder.back()) continue;
      state.counters["loopback_latency_msec"] = msec;
      state.counters["loopback_glitches"] = glitches;
      state.counters["loopback_ms"] = pathMs(src, dst, file);
      break;
    }
  }
  state.counters["load1"] = load1();
  unlink(file.c_str());
  unlink(sineFile.c_str());
}
BENCHMARK(BM_RouteLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
