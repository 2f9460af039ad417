// Application capture: CPU of the mix per captured stream, and on the test
// sound server (scripts/testenv.sh; skipped without it) the latency from an
// application's stream to the channel, the gap a stream restart leaves, and
// a long run of two streams on sinks at different rates
// (SORV_APP_DRIFT_SECONDS, default 600) counting over- and underruns, with
// a timeline on stderr.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_capture.h"
#include "engine/app_mix.h"
#include "engine/context.h"
#include "shell_run.h"
#include "platform/pulse/device.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCaptureRate = 48000;
constexpr std::size_t kPeriod = 480;

std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// CPU of one tick of the mix with `n` streams delivering (all resampling).
void BM_AppMixTick(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  engine::appMix m(kCaptureRate, kPeriod);
  std::vector<float> in(2 * kPeriod), out(2 * kPeriod);
  for (std::size_t i = 0; i < kPeriod; ++i) in[2 * i] = in[2 * i + 1] = static_cast<float>(std::sin(0.05 * i));
  for (int s = 0; s < n; ++s) {
    m.opened(s);
    for (int k = 0; k < 5; ++k) m.write(s, in.data(), kPeriod);
  }
  for (auto _ : state) {
    for (int s = 0; s < n; ++s) m.write(s, in.data(), kPeriod);
    m.mix(out);
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds of CPU per stream and 10 ms tick.
  state.counters["s_per_stream_tick"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppMixTick)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// When a block first carries sound (monotonic ns), per source.
struct Onset {
  std::atomic<std::int64_t> at{0};
  std::atomic<bool> armed{false};
  void see(const float* s, std::size_t n) {
    if (!armed.load(std::memory_order_relaxed) || at.load(std::memory_order_relaxed) != 0) return;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::fabs(s[i]) > 0.1f) {
        at.store(nowNs(), std::memory_order_relaxed);
        return;
      }
    }
  }
};

struct Live {
  std::string sink;
  int module = -1;
  std::unique_ptr<engine::Context> ctx;
  int keeper = -1;
  // `forcePulse`: devices and captures on libpulse even where the server is
  // PipeWire (else natively in its graph there).
  explicit Live(bool forcePulse = false) {
    if (!std::getenv("PULSE_SERVER")) return;
    sink = "sovb_apps_" + std::to_string(::getpid());
    module = std::atoi(run("pactl load-module module-null-sink rate=48000 sink_name=" + sink).c_str());
    auto c = engine::Context::NewContext(forcePulse ? pulse::LayerChoice::Pulse : pulse::LayerChoice::Auto);
    if (c) ctx = std::move(*c);
    // Short blocks, as a sound card's (see the capture tests).
    keeper = std::atoi(
        run("setsid sh -c 'exec parec --latency-msec=10 --device=" + sink + ".monitor > /dev/null' & echo $!").c_str());
    std::this_thread::sleep_for(300ms);
  }
  ~Live() {
    if (keeper > 0) run("kill " + std::to_string(keeper));
    if (module >= 0) run("pactl unload-module " + std::to_string(module));
  }
};

// An application capture of everything and a plain monitor capture of the
// live sink, each handing its blocks to `T::see`.
template <class T>
struct Both {
  std::unique_ptr<engine::sckCapture> cap;
  std::unique_ptr<pulse::Device> dev;
  bool start(Live& live, T& app, T& mon) {
    cap = engine::startSCKCapture(*live.ctx, -1, kCaptureRate, kPeriod,
                                  [](void* u, const float* s, std::uint32_t n) { static_cast<T*>(u)->see(s, 2 * n); },
                                  &app);
    pulse::DeviceConfig dc;
    dc.type = pulse::DeviceType::Loopback;
    dc.id = pulse::DeviceID::fromName(live.sink);
    dc.periodFrames = kPeriod;
    dc.dataCallback = [](void* u, float*, const float* in, std::uint32_t n) { static_cast<T*>(u)->see(in, 2 * n); };
    dc.user = &mon;
    auto d = live.ctx->initDevice(dc);
    if (!cap || !d || !(*d)->start()) return false;
    dev = std::move(*d);
    return true;
  }
  ~Both() {
    if (dev) dev->stop();
    if (cap) cap->stop();
  }
};

// Latency: a player's tone starts; the time it reaches the application
// capture, less the time it reaches a plain monitor capture of the same sink
// (both on this machine's clock, so the player's own delay drops out).
// Arg 0: the layer the program opens devices on; 1: libpulse.
void BM_AppCaptureLatency(benchmark::State& state) {
  Live live(state.range(0) == 1);
  if (!live.ctx) {
    state.SkipWithError("no test sound server");
    return;
  }
  for (auto _ : state) {
    Onset app, mon;
    Both<Onset> both;
    if (!both.start(live, app, mon)) {
      state.SkipWithError("capture did not start");
      return;
    }
    std::this_thread::sleep_for(300ms);
    app.armed = mon.armed = true;
    // Outside this process's tree, as another application would be.
    run("(setsid sh -c 'sox -n -r 48000 -c 2 -b 32 -e float -t raw - synth 1 sine 440 2>/dev/null | "
        "pacat --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20 --device=" + live.sink +
        "' > /dev/null 2>&1 &); sleep 1.5");
    state.SetIterationTime(static_cast<double>(app.at - mon.at) * 1e-9);
    state.counters["app_minus_monitor_ms"] = static_cast<double>(app.at - mon.at) * 1e-6;
  }
}
BENCHMARK(BM_AppCaptureLatency)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Gap on a stream restart: one program plays, stops and plays again at once
// (a new stream); the silence the capture shows, less the silence the sink's
// monitor shows. Arg as for the latency.
void BM_AppCaptureRestartGap(benchmark::State& state) {
  Live live(state.range(0) == 1);
  if (!live.ctx) {
    state.SkipWithError("no test sound server");
    return;
  }
  struct Gap {
    std::atomic<std::int64_t> lastSound{0}, gapNs{0};
    void see(const float* s, std::size_t n) {
      bool sound = false;
      for (std::size_t i = 0; i < n && !sound; ++i) sound = std::fabs(s[i]) > 0.1f;
      const std::int64_t t = nowNs();
      const std::int64_t last = lastSound.load(std::memory_order_relaxed);
      if (sound && last != 0 && t - last > 5'000'000) gapNs.store(std::max(gapNs.load(), t - last));
      if (sound) lastSound.store(t, std::memory_order_relaxed);
    }
  };
  for (auto _ : state) {
    Gap app, mon;
    Both<Gap> both;
    if (!both.start(live, app, mon)) {
      state.SkipWithError("capture did not start");
      return;
    }
    const std::string play = "sox -n -r 48000 -c 2 -b 32 -e float -t raw - synth 1 sine 440 2>/dev/null | "
                             "pacat --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20 --device=" +
                             live.sink;
    run("(setsid sh -c '" + play + "; " + play + "' > /dev/null 2>&1 &); sleep 2.8");
    std::this_thread::sleep_for(300ms);
    const double extra = static_cast<double>(app.gapNs - mon.gapNs) * 1e-9;
    state.SetIterationTime(std::max(extra, 0.0));
    state.counters["app_gap_ms"] = static_cast<double>(app.gapNs) * 1e-6;
    state.counters["monitor_gap_ms"] = static_cast<double>(mon.gapNs) * 1e-6;
  }
}
BENCHMARK(BM_AppCaptureRestartGap)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Two streams of one program on sinks at 44.1 and 96 kHz for a long run.
void BM_AppCaptureDriftRun(benchmark::State& state) {
  Live live;
  if (!live.ctx) {
    state.SkipWithError("no test sound server");
    return;
  }
  const char* env = std::getenv("SORV_APP_DRIFT_SECONDS");
  const int seconds = env ? std::atoi(env) : 600;
  const std::string tag = std::to_string(::getpid());
  const int m44 = std::atoi(run("pactl load-module module-null-sink rate=44100 sink_name=sovb_r44_" + tag).c_str());
  const int m96 = std::atoi(run("pactl load-module module-null-sink rate=96000 sink_name=sovb_r96_" + tag).c_str());
  for (auto _ : state) {
    const std::string script =
        "sox -n -r 44100 -c 2 -b 32 -e float -t raw - synth " + std::to_string(seconds + 10) +
        " sine 440 2>/dev/null | pacat --raw --format=float32le --rate=44100 --channels=2 --latency-msec=20 "
        "--device=sovb_r44_" + tag + " & sox -n -r 96000 -c 2 -b 32 -e float -t raw - synth " +
        std::to_string(seconds + 10) +
        " sine 1000 2>/dev/null | exec pacat --raw --format=float32le --rate=96000 --channels=2 "
        "--latency-msec=20 --device=sovb_r96_" + tag;
    const int pid = std::atoi(run("setsid sh -c '" + script + "' > /dev/null 2>&1 & echo $!").c_str());
    auto cap = engine::startSCKCapture(*live.ctx, pid, kCaptureRate, kPeriod,
                                       [](void*, const float*, std::uint32_t) {}, nullptr);
    if (!cap) {
      state.SkipWithError("capture did not start");
      break;
    }
    std::this_thread::sleep_for(3s);
    const auto under = cap->underruns();
    // A line every 10 s to stderr: when the underruns came, and (monitor
    // streams) how the fills and corrections moved meanwhile.
    for (int t = 0; t < seconds; t += 10) {
      std::this_thread::sleep_for(std::chrono::seconds(std::min(10, seconds - t)));
      std::fprintf(stderr, "%4d s: %lld underruns", std::min(t + 10, seconds),
                   static_cast<long long>(cap->underruns() - under));
      if (const auto* m = cap->mix()) {
        std::fprintf(stderr, ", fill %lld / %lld frames, correction %+.0f / %+.0f ppm",
                     static_cast<long long>(m->fill(0)), static_cast<long long>(m->fill(1)), m->correction(0) * 1e6,
                     m->correction(1) * 1e6);
      }
      std::fprintf(stderr, "\n");
    }
    state.counters["streams"] = cap->streams();
    state.counters["underruns"] = static_cast<double>(cap->underruns() - under);
    state.counters["drops"] = static_cast<double>(cap->drops());
    if (const auto* m = cap->mix()) {
      state.counters["corr0_ppm"] = m->correction(0) * 1e6;
      state.counters["corr1_ppm"] = m->correction(1) * 1e6;
    }
    cap->stop();
    run("kill -TERM -" + std::to_string(pid));
  }
  run("pactl unload-module " + std::to_string(m44) + "; pactl unload-module " + std::to_string(m96));
}
BENCHMARK(BM_AppCaptureDriftRun)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
