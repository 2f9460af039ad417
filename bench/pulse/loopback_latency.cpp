// Capture-to-playback through our device layer against PulseAudio's own
// module-loopback, on the same pair of null sinks: a sine is played into
// sink A; A's monitor is carried to sink B, by our loopback capture (period P)
// and playback (the layer's 480-frame periods) joined by a ring, or by
// module-loopback (latency_msec = one period). Reported per period:
//   latency_ms  source output + sink input latency as the server reports
//               them (plus our ring's fill), averaged over one-second samples
//   glitches    discontinuities of the sine recorded from B's monitor
//   underruns   our playback's server underruns (ours only)
//   ring_underruns  periods the ring could not fill (ours only)
//
// Needs a sound server (PULSE_SERVER, e.g. from scripts/testenv.sh).
// SORV_BENCH_SECONDS sets the run time per case (default 60).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse/device.h"
#include "../sine_glitches.h"

namespace {

using namespace std::chrono_literals;

double seconds() {
  const char* s = std::getenv("SORV_BENCH_SECONDS");
  return s && *s ? std::atof(s) : 60.0;
}

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

struct Sink {
  explicit Sink(const std::string& tag)
      : name("sovb_" + std::to_string(getpid()) + "_" + tag),
        module(std::stoi(sh("pactl load-module module-null-sink sink_name=" + name +
                            " rate=48000 channels=2 format=float32le"))) {}
  ~Sink() { sh("pactl unload-module " + std::to_string(module)); }
  std::string name;
  int module;
};

// The sine generator feeding sink A.
struct Sine {
  double phase = 0;
  static void onData(void* u, float* out, const float*, std::uint32_t n) {
    auto* s = static_cast<Sine*>(u);
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto v = static_cast<float>(0.5 * std::sin(s->phase));
      out[2 * i] = out[2 * i + 1] = v;
      s->phase += 2 * std::numbers::pi * kGlitchSineHz / 48000.0;
      if (s->phase > 2 * std::numbers::pi) s->phase -= 2 * std::numbers::pi;
    }
  }
};

// Single-producer single-consumer stereo ring between our two devices, with
// a prefill of max(768, P) frames.
struct Ring {
  static constexpr std::size_t kFrames = 1 << 15;
  std::vector<float> buf = std::vector<float>(kFrames * 2);
  std::atomic<std::size_t> w{0}, r{0};
  std::size_t prefill = 768;
  bool primed = false;  // playback side only
  std::atomic<std::uint64_t> underruns{0};

  std::size_t fill() const { return w.load(std::memory_order_acquire) - r.load(std::memory_order_acquire); }

  static void onCapture(void* u, float*, const float* in, std::uint32_t n) {
    auto* g = static_cast<Ring*>(u);
    std::size_t w = g->w.load(std::memory_order_relaxed);
    if (w + n - g->r.load(std::memory_order_acquire) > kFrames) return;  // full: drop
    for (std::uint32_t i = 0; i < n; ++i, ++w) {
      g->buf[(w % kFrames) * 2] = in[2 * i];
      g->buf[(w % kFrames) * 2 + 1] = in[2 * i + 1];
    }
    g->w.store(w, std::memory_order_release);
  }

  static void onPlay(void* u, float* out, const float*, std::uint32_t n) {
    auto* g = static_cast<Ring*>(u);
    const std::size_t have = g->fill();
    if (!g->primed) {
      if (have < g->prefill) return;  // silence until primed
      g->primed = true;
    }
    if (have < n) {
      g->underruns.fetch_add(1, std::memory_order_relaxed);
      g->primed = false;
      return;
    }
    std::size_t r = g->r.load(std::memory_order_relaxed);
    // Latency trim, as the engine's ring does: a capture burst (a null sink
    // hands over its first block at once) would otherwise stay queued.
    if (have > 2 * g->prefill) r += have - g->prefill;
    for (std::uint32_t i = 0; i < n; ++i, ++r) {
      out[2 * i] = g->buf[(r % kFrames) * 2];
      out[2 * i + 1] = g->buf[(r % kFrames) * 2 + 1];
    }
    g->r.store(r, std::memory_order_release);
  }
};

// Server-reported latency (µs) of the streams carrying A's monitor to B.
double serverLatencyUsec(const Sink& a, const Sink& b) {
  double us = 0;
  const auto sinks = nlohmann::json::parse(sh("pactl -f json list sinks"));
  const auto sources = nlohmann::json::parse(sh("pactl -f json list sources"));
  long bIndex = -1, aMonitor = -1;
  for (const auto& s : sinks) {
    if (s["name"] == b.name) bIndex = s["index"];
  }
  for (const auto& s : sources) {
    if (s["name"] == a.name + ".monitor") aMonitor = s["index"];
  }
  for (const auto& i : nlohmann::json::parse(sh("pactl -f json list sink-inputs"))) {
    if (i["sink"] == bIndex) us += i.value("buffer_latency_usec", 0.0) + i.value("sink_latency_usec", 0.0);
  }
  for (const auto& o : nlohmann::json::parse(sh("pactl -f json list source-outputs"))) {
    if (o["source"] == aMonitor) us += o.value("buffer_latency_usec", 0.0) + o.value("source_latency_usec", 0.0);
  }
  return us;
}

// Records B's monitor (left channel) in the background for `secs`.
struct Recorder {
  Recorder(const Sink& b, double secs)
      : file("/tmp/sovb-rec-" + std::to_string(getpid()) + ".raw"),
        t([this, &b, secs] {
          sh("timeout " + std::to_string(secs) + " parec --raw --format=float32le --rate=48000 "
             "--channels=2 --device=" + b.name + ".monitor > " + file);
        }) {}
  std::vector<float> left() {
    t.join();
    std::vector<float> out;
    FILE* f = fopen(file.c_str(), "rb");
    float fr[2];
    while (f && fread(fr, sizeof fr, 1, f) == 1) out.push_back(fr[0]);
    if (f) fclose(f);
    unlink(file.c_str());
    // The first second holds start-up silence; judge the steady part.
    if (out.size() > 48000) out.erase(out.begin(), out.begin() + 48000);
    return out;
  }
  std::string file;
  std::thread t;
};

// Two sinks with a sine playing into A; measure() carries on for the run time.
struct Rig {
  std::unique_ptr<pulse::Context> ctx;
  std::optional<Sink> a, b;
  Sine sine;
  std::unique_ptr<pulse::Device> gen;

  bool setUp(benchmark::State& state) {
    auto c = pulse::Context::init();
    if (!c) {
      state.SkipWithError(("no sound server: " + c.error().text).c_str());
      return false;
    }
    ctx = std::move(*c);
    a.emplace("a");
    b.emplace("b");
    pulse::DeviceConfig cfg{pulse::DeviceType::Playback, pulse::DeviceID::fromName(a->name)};
    cfg.dataCallback = &Sine::onData;
    cfg.user = &sine;
    auto g = pulse::Device::init(*ctx, cfg);
    if (!g || !(*g)->start()) {
      state.SkipWithError("sine device failed");
      return false;
    }
    gen = std::move(*g);
    return true;
  }

  // Latency samples once a second (plus `extraUs`) and the recorded glitches.
  void measure(benchmark::State& state, const std::function<double()>& extraUs) {
    std::this_thread::sleep_for(2s);  // null sinks settle their first block
    Recorder rec(*b, seconds());
    double us = 0;
    int samples = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds());
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1s);
      us += serverLatencyUsec(*a, *b) + extraUs();
      ++samples;
    }
    state.SetIterationTime(seconds());
    state.counters["latency_ms"] = samples ? us / samples / 1000.0 : -1;
    state.counters["glitches"] = sineGlitches(rec.left());
  }
};

void BM_OurDevicePair(benchmark::State& state) {
  const auto period = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    Rig rig;
    if (!rig.setUp(state)) return;
    Ring ring;
    ring.prefill = std::max<std::size_t>(768, period);
    pulse::DeviceConfig cap{pulse::DeviceType::Loopback, pulse::DeviceID::fromName(rig.a->name), 2, period};
    cap.dataCallback = &Ring::onCapture;
    cap.user = &ring;
    pulse::DeviceConfig play{pulse::DeviceType::Playback, pulse::DeviceID::fromName(rig.b->name)};
    play.dataCallback = &Ring::onPlay;
    play.user = &ring;
    auto c = pulse::Device::init(*rig.ctx, cap);
    auto p = pulse::Device::init(*rig.ctx, play);
    if (!c || !p || !(*c)->start() || !(*p)->start()) {
      state.SkipWithError("device start failed");
      return;
    }
    const std::uint64_t server0 = (*p)->underruns(), ring0 = ring.underruns.load();
    rig.measure(state, [&] { return ring.fill() * 1e6 / 48000.0; });
    state.counters["underruns"] = static_cast<double>((*p)->underruns() - server0);
    state.counters["ring_underruns"] = static_cast<double>(ring.underruns.load() - ring0);
  }
}

void BM_ModuleLoopback(benchmark::State& state) {
  const auto period = state.range(0);
  for (auto _ : state) {
    Rig rig;
    if (!rig.setUp(state)) return;
    const long ms = std::max<long>(1, std::lround(period * 1000.0 / 48000.0));
    const std::string mod = sh("pactl load-module module-loopback source=" + rig.a->name +
                               ".monitor sink=" + rig.b->name + " latency_msec=" +
                               std::to_string(ms) + " source_dont_move=true sink_dont_move=true");
    rig.measure(state, [] { return 0.0; });
    if (!mod.empty()) sh("pactl unload-module " + std::to_string(std::stoi(mod)));
  }
}

}  // namespace

BENCHMARK(BM_OurDevicePair)->RangeMultiplier(2)->Range(128, 2048)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ModuleLoopback)->RangeMultiplier(2)->Range(128, 2048)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
