// Application capture on a busy machine, on the test sound server
// (scripts/testenv.sh; skipped without it): three programs play tones at
// -20 dBFS on one sink (the second a native PipeWire client where the
// server is PipeWire, the others libpulse clients), the mixer plays a fourth
// itself, and a busy loop at normal priority runs pinned to each core. One
// run captures the first program alone, the other everything but the mixer,
// for SORV_APP_LOAD_SECONDS (default 60); the second argument picks the
// layer: 0 as the program opens devices (natively in PipeWire's graph there),
// 1 libpulse (forcePulse). Counted after the first second: gaps (5 ms steps where a
// carried tone falls 3 dB below its level), steps in the lone program's
// sine, the mix's underruns, and the isolation: how far the tones that must
// not be carried stay below the carried one (worst one-second window, and
// worst of the windows without a gap: the leakage proper).
// Beside it the server's own recorder (parec) takes each carried program's
// stream (and for everything, the sink's monitor too: the sum the sink
// plays) at the capture's priority (pw-record, which writes its file in its
// real-time callback, loses far more than either under this load): its gaps and steps were lost before any
// client (by the server or the player), and a real-time thread at the test
// server's priority counts how long other real-time work kept the server
// off the processors. Each gap, stall and underrun is listed on stderr.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "engine/app_capture.h"
#include "engine/context.h"
#include "platform/pulse/app_streams.h"
#include "../sine_glitches.h"
#include "child_process.h"
#include "shell_run.h"

namespace {

using namespace std::chrono_literals;

constexpr int kLoadRate = 48000;
constexpr std::size_t kLoadPeriod = 480;
constexpr double kLevel = 0.1;  // -20 dBFS
// The lone program plays the glitch counter's sine; the others and the mixer
// play tones far from it and from each other.
constexpr double kToneAlone = kGlitchSineHz, kToneB = 1500, kToneC = 2500, kToneOwn = 3300;

// A tone played by pacat at 1 s latency: a player that underruns under
// the load would leave holes of its own, which are not the capture's.
std::string playerCommand(const std::string& sink, double freq, int seconds) {
  return "sox -n -r 48000 -c 2 -b 32 -e float -t raw - synth " + std::to_string(seconds) + " sine " +
         std::to_string(freq) + " vol " + std::to_string(kLevel) +
         " 2>/dev/null | pacat --raw --format=float32le --rate=48000 --channels=2 --latency-msec=1000 --device=" +
         sink;
}

// The same tone from a native PipeWire client where the server is PipeWire
// (GStreamer's, which makes the tone as it plays: pw-play reads its file in
// its real-time callback and runs short under this load itself); else from
// pacat.
std::string nativeCommand(const std::string& sink, double freq, int seconds) {
  if (std::string(std::getenv("SORV_SOUND_SERVER") ? std::getenv("SORV_SOUND_SERVER") : "") != "pipewire")
    return playerCommand(sink, freq, seconds);
  return "exec gst-launch-1.0 -q audiotestsrc is-live=true samplesperbuffer=1024 num-buffers=" +
         std::to_string(seconds * kLoadRate / 1024) + " freq=" + std::to_string(freq) +
         " volume=" + std::to_string(kLevel) +
         " ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! pipewiresink target-object=" + sink;
}

struct Take {
  std::vector<float> buf;
  std::atomic<std::size_t> n{0};
  static void collect(void* user, const float* s, std::uint32_t frames) {
    auto& t = *static_cast<Take*>(user);
    const std::size_t at = t.n.load(std::memory_order_relaxed);
    const std::size_t k = std::min<std::size_t>(2 * frames, t.buf.size() - at);
    std::copy(s, s + k, t.buf.begin() + static_cast<std::ptrdiff_t>(at));
    t.n.store(at + k, std::memory_order_release);
  }
  // Amplitude of `freq` in the left channel, frames [from, from + len), under
  // a window `w` of that length.
  double amplitude(double freq, std::size_t from, const std::vector<double>& w) const {
    double re = 0, im = 0, wsum = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const double ph = 2 * std::numbers::pi * freq * static_cast<double>(from + i) / kLoadRate;
      const double v = buf[2 * (from + i)] * w[i];
      re += v * std::cos(ph);
      im += v * std::sin(ph);
      wsum += w[i];
    }
    return 2 * std::hypot(re, im) / wsum;
  }
  // The largest amplitude within the drift correction's reach (+-3000 ppm).
  double levelNear(double freq, std::size_t from, const std::vector<double>& w) const {
    double best = 0;
    for (int k = -6; k <= 6; ++k) best = std::max(best, amplitude(freq * (1 + k * 5e-4), from, w));
    return best;
  }
};

std::vector<double> hann(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1));
  return w;
}

// 4-term Blackman-Harris: a neighbouring tone leaks far below -90 dB.
std::vector<double> blackmanHarris(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 2 * std::numbers::pi * i / (n - 1);
    w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  return w;
}

double dB(double x) { return 20 * std::log10(std::max(x, 1e-12)); }

struct Gaps {
  int count = 0;
  double longestMs = 0;
  std::vector<std::size_t> at;  // first frame of each gap's first window
};

// Gaps after the first second: 20 ms Hann windows every 5 ms; a run of
// windows where a carried tone reads 3 dB low is one gap (each on stderr).
Gaps countGaps(const Take& take, const std::vector<double>& tones, const char* what) {
  const auto w = hann(960);
  const std::size_t frames = take.buf.size() / 2;
  Gaps g;
  for (double f : tones) {
    int run = 0;
    for (std::size_t at = kLoadRate; at + w.size() <= frames; at += 240) {
      if (take.amplitude(f, at, w) < kLevel / std::sqrt(2.0)) {
        if (run++ == 0) {
          ++g.count;
          g.at.push_back(at);
          std::fprintf(stderr, "  %s: gap in %.0f Hz at %.3f s\n", what, f, static_cast<double>(at) / kLoadRate);
        }
        g.longestMs = std::max(g.longestMs, run * 5.0);
      } else {
        run = 0;
      }
    }
  }
  return g;
}

// A thread at the test server's real-time priority (FIFO 5, see
// scripts/testenv.sh) waking every millisecond: how late it wakes is how
// long other real-time work on the machine kept the server from running.
class RealtimeProbe {
 public:
  struct Stalls {
    double worstMs = 0;
    int count = 0;  // wake-ups more than kStallMs late
  };
  static constexpr double kStallMs = 20;

  RealtimeProbe()
      : t_([this](std::stop_token st) {
          sched_param p{};
          p.sched_priority = 5;
          (void)sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p);
          auto next = std::chrono::steady_clock::now();
          while (!st.stop_requested()) {
            next += 1ms;
            std::this_thread::sleep_until(next);
            const auto now = std::chrono::steady_clock::now();
            const double late = std::chrono::duration<double, std::milli>(now - next).count();
            s_.worstMs = std::max(s_.worstMs, late);
            if (late > kStallMs) {
              ++s_.count;
              std::fprintf(stderr, "  real-time thread at the server's priority woke %.0f ms late\n", late);
            }
            if (late > 4) next = now;
          }
        }) {}
  Stalls stop() {
    t_.request_stop();
    t_.join();
    return s_;
  }

 private:
  Stalls s_;
  std::jthread t_;
};

// The sink input the program `pid` plays (its first), or -1.
std::int64_t sinkInputOf(std::int64_t pid) {
  auto l = pulse::Loop::connect("Sorvane X benchmark", pulse::kConnectLimit);
  if (!l) return -1;
  pulse::Loop::Lock lk(**l);
  auto list = pulse::listAppStreams(**l);
  if (!list) return -1;
  for (const auto& a : *list) {
    if (a.pid > 0 && pulse::inProcessTree(a.pid, pid)) return a.index;
  }
  return -1;
}

// The server's own recorder of one sink input, at the capture threads'
// real-time priority, asking the latency the capture asks of the graph (its
// period, which the graph takes as the power of two at or below: 11 ms for
// the 480-frame period is 512 frames, where 10 ms would make the whole graph
// run at 256 and shorten every node's time): what it misses, the server
// lost, not the capture.
// `input` -1: the sink's whole monitor.
std::string referenceCommand(const std::string& sink, std::int64_t input, const std::string& file) {
  const int ms = static_cast<int>((std::bit_ceil(kLoadPeriod) * 1000 + kLoadRate - 1) / kLoadRate);
  return "exec chrt -f " + std::to_string(base::kRealtimePriority) + " parec" +
         (input >= 0 ? " --monitor-stream=" + std::to_string(input) : std::string()) + " --latency-msec=" + std::to_string(ms) +
         " --raw --format=float32le --rate=48000 --channels=2 --device=" + sink + ".monitor " + file;
}

std::vector<float> readFloats(const std::string& file) {
  std::vector<float> v;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    float buf[4096];
    for (std::size_t n; (n = std::fread(buf, sizeof(float), 4096, f)) > 0;) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
  }
  return v;
}

// Steps in a take's sine (left channel), after its first second.
int sineSteps(const std::vector<float>& buf) {
  if (buf.size() <= 2 * std::size_t{kLoadRate}) return 0;
  std::vector<float> left(buf.size() / 2 - kLoadRate);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = buf[2 * (kLoadRate + i)];
  return sineGlitches(left);
}

// Arg 0: the first program alone; 1: everything but the mixer.
void BM_AppCaptureUnderLoad(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("no test sound server");
    return;
  }
  const bool everything = state.range(0) == 1;
  const bool forcePulse = state.range(1) == 1;
  const char* env = std::getenv("SORV_APP_LOAD_SECONDS");
  const int seconds = std::max(3, env ? std::atoi(env) : 60);
  auto ctx = engine::Context::NewContext(forcePulse ? pulse::LayerChoice::Pulse : pulse::LayerChoice::Auto);
  if (!ctx) {
    state.SkipWithError(ctx.error().text.c_str());
    return;
  }
  const bool graph = ctx->get()->layer() == pulse::Layer::Native;
  const std::string sink = "sovb_load_" + std::to_string(::getpid());
  const int module = std::atoi(run("pactl load-module module-null-sink rate=48000 sink_name=" + sink).c_str());
  for (auto _ : state) {
    // Short blocks, as a sound card's (see the capture tests).
    Child keeper("exec parec --latency-msec=10 --device=" + sink + ".monitor > /dev/null");
    std::this_thread::sleep_for(300ms);
    const int len = seconds + 15;
    // Programs of their own (a new session, outside this process tree).
    const auto program = [&](const std::string& cmd) {
      return std::atoi(run("setsid sh -c '" + cmd + "' > /dev/null 2>&1 & echo $!").c_str());
    };
    const int a = program(playerCommand(sink, kToneAlone, len)), b = program(nativeCommand(sink, kToneB, len)),
              c = program(playerCommand(sink, kToneC, len));
    Child own(playerCommand(sink, kToneOwn, len));
    std::vector<std::unique_ptr<Child>> load;
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
      load.push_back(std::make_unique<Child>("exec taskset -c " + std::to_string(i) + " nice -n 0 sh -c 'while :; do :; done'"));
    std::this_thread::sleep_for(1s);  // every player is playing
    // The server's own recorder of each carried program; for everything,
    // also of the sink (what it plays: its monitor).
    struct Reference {
      std::vector<double> tones;
      std::string file;
      std::unique_ptr<Child> rec;
      bool sink = false;
    };
    std::vector<Reference> refs;
    for (auto [pid, tone] : {std::pair{a, kToneAlone}, {b, kToneB}, {c, kToneC}}) {
      if (!everything && pid != a) continue;
      std::int64_t input = sinkInputOf(pid);
      for (int i = 0; i < 50 && input < 0; ++i) {  // a loaded machine starts players late
        std::this_thread::sleep_for(100ms);
        input = sinkInputOf(pid);
      }
      if (input < 0) {
        std::fprintf(stderr, "  the stream of the %.0f Hz program was not found: no reference\n", tone);
        continue;
      }
      const std::string file = "/tmp/sovb_load_ref_" + std::to_string(::getpid()) + "_" + std::to_string(pid) + ".raw";
      refs.push_back({{tone}, file, std::make_unique<Child>(referenceCommand(sink, input, file))});
    }
    if (everything) {
      const std::string file = "/tmp/sovb_load_ref_" + std::to_string(::getpid()) + "_sink.raw";
      refs.push_back({{kToneAlone, kToneB, kToneC}, file, std::make_unique<Child>(referenceCommand(sink, -1, file)), true});
    }
    RealtimeProbe probe;
    Take take;
    take.buf.assign(static_cast<std::size_t>(seconds) * kLoadRate * 2, 0.0f);
    auto cap = engine::startSCKCapture(**ctx, everything ? -1 : a, kLoadRate, kLoadPeriod, &Take::collect, &take);
    if (!cap) {
      state.SkipWithError("capture did not start");
      break;
    }
    // When streams joined and underruns came (stderr), on the take's time.
    std::int64_t seen = 0;
    int streams = 0;
    const auto timeline = [&] {
      const auto u = cap->underruns();
      const double at = static_cast<double>(take.n.load()) / 2 / kLoadRate;
      if (u != seen) std::fprintf(stderr, "  %.2f s: %lld underrun(s)\n", at, static_cast<long long>(u - seen));
      if (cap->streams() != streams) std::fprintf(stderr, "  %.2f s: %d stream(s)\n", at, cap->streams());
      seen = u;
      streams = cap->streams();
    };
    while (take.n.load() < 2 * std::size_t{kLoadRate}) {
      timeline();
      std::this_thread::sleep_for(10ms);
    }
    const auto under = cap->underruns();
    while (take.n.load() < take.buf.size()) {
      timeline();
      std::this_thread::sleep_for(10ms);
    }
    const auto underruns = cap->underruns() - under;
    const auto drops = cap->drops();
    cap->stop();
    for (auto& r : refs) r.rec.reset();
    const auto stalls = probe.stop();
    load.clear();
    for (int p : {a, b, c}) run("kill -TERM -" + std::to_string(p));

    const std::vector<double> present =
        everything ? std::vector<double>{kToneAlone, kToneB, kToneC} : std::vector<double>{kToneAlone};
    const std::vector<double> absent =
        everything ? std::vector<double>{kToneOwn} : std::vector<double>{kToneB, kToneC, kToneOwn};
    const std::size_t frames = take.buf.size() / 2;
    const Gaps capGaps = countGaps(take, present, "capture");
    // Steps in the lone program's sine.
    const int steps = everything ? 0 : sineSteps(take.buf);
    // Isolation over one-second windows: the loudest tone that must not be
    // carried against the lone program's tone. A gap's edges spread noise
    // over the whole spectrum, so the leakage proper is read in the windows
    // without a gap.
    const auto bh = blackmanHarris(kLoadRate);
    double worst = -300, worstClean = -300;
    for (std::size_t at = kLoadRate; at + bh.size() <= frames; at += kLoadRate) {
      const double ref = dB(take.levelNear(kToneAlone, at, bh));
      const bool gap = std::any_of(capGaps.at.begin(), capGaps.at.end(),
                                   [&](std::size_t g) { return g + 960 > at && g < at + bh.size(); });
      for (double f : absent) {
        const double leak = dB(take.levelNear(f, at, bh)) - ref;
        worst = std::max(worst, leak);
        if (!gap) worstClean = std::max(worstClean, leak);
      }
    }
    // The references, each cut to the take's length.
    int refGaps = 0, refSteps = 0, sinkGaps = 0;
    double refSeconds = seconds;
    for (const auto& r : refs) {
      Take ref;
      ref.buf = readFloats(r.file);
      std::remove(r.file.c_str());
      ref.buf.resize(std::min(ref.buf.size(), take.buf.size()) & ~std::size_t{1});
      refSeconds = std::min(refSeconds, static_cast<double>(ref.buf.size()) / 2 / kLoadRate);
      if (r.sink) {
        sinkGaps = countGaps(ref, r.tones, "sink's monitor").count;
        continue;
      }
      refGaps += countGaps(ref, r.tones, "server's recorder").count;
      if (r.tones[0] == kToneAlone) refSteps = sineSteps(ref.buf);
    }
    state.counters["ref_gaps"] = refGaps;
    state.counters["ref_sine_steps"] = refSteps;
    state.counters["ref_seconds"] = refSeconds;
    if (everything) state.counters["sink_monitor_gaps"] = sinkGaps;
    state.counters["rt_stall_ms"] = stalls.worstMs;
    state.counters["rt_stalls"] = stalls.count;
    state.counters["gaps"] = capGaps.count;
    state.counters["longest_gap_ms"] = capGaps.longestMs;
    state.counters["sine_steps"] = steps;
    state.counters["underruns"] = static_cast<double>(underruns);
    state.counters["drops"] = static_cast<double>(drops);
    state.counters["isolation_dB"] = -worst;
    state.counters["isolation_no_gap_dB"] = -worstClean;
    state.counters["seconds"] = seconds;
    state.counters["graph"] = graph;
  }
  run("pactl unload-module " + std::to_string(module));
}
BENCHMARK(BM_AppCaptureUnderLoad)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
