// Latency of a route on the sound server: an impulse played into a null
// sink, captured by a channel through the sink's loopback entry, played by a
// bus on a second null sink and read back from that sink's monitor; next to
// PulseAudio's module-loopback between the same sinks. Needs the test sound
// server (scripts/testenv.sh); skipped without it.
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
#include <string>
#include <thread>
#include <vector>

#include "engine/channel.h"
#include "live_route.h"
#include "shell_run.h"
#include "engine/engine.h"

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
  {
    std::vector<float> s(2 * kRate * 3 / 2, 0.0f);
    s[2 * static_cast<std::size_t>(kImpulseAt * kRate)] = 0.9f;
    s[2 * static_cast<std::size_t>(kImpulseAt * kRate) + 1] = 0.9f;
    FILE* f = fopen(file.c_str(), "wb");
    fwrite(s.data(), sizeof(float), s.size(), f);
    fclose(f);
  }
  auto route = liveRoute(src, dst);
  if (!route) {
    state.SkipWithError(route.error().text.c_str());
    return;
  }
  auto& e = (*route)->e;
  auto& ch = (*route)->ch;
  std::this_thread::sleep_for(2500ms);  // fresh null sinks leave their idle timer

  double engineMs = 0, loop30 = 0, loopDefault = 0;
  double backlog = 0;
  for (auto _ : state) {
    engineMs = pathMs(src, dst, file);
    // Frames queued in the channel's ring beyond what a period takes: audio
    // a busy host left behind, which the ring drops only across silence
    // once it exceeds its trim threshold.
    backlog = static_cast<double>(e->channels.at(ch.id)->rings[0].load()->fill());
    // The engine's stream stays on src (no bus), so both sinks stay awake.
    ch.busAssignments.clear();
    (void)engine::UpdateChannel(*e, ch);
    {
      Module lb("module-loopback source=" + src + ".monitor sink=" + dst + " latency_msec=30");
      std::this_thread::sleep_for(1500ms);
      loop30 = pathMs(src, dst, file);
    }
    {
      Module lb("module-loopback source=" + src + ".monitor sink=" + dst);
      std::this_thread::sleep_for(1500ms);
      loopDefault = pathMs(src, dst, file);
    }
  }
  state.counters["engine_ms"] = engineMs;
  state.counters["loopback30_ms"] = loop30;
  state.counters["loopback_default_ms"] = loopDefault;
  state.counters["ring_fill_frames"] = backlog;
  unlink(file.c_str());
}
BENCHMARK(BM_RouteLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
