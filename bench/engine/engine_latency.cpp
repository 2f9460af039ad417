// Latency and glitches of a route on the sound server: a channel records the
// loopback of a sink, a bus plays on a second sink, read back from that
// sink's monitor; next to the server's own module-loopback between the
// same sinks at the lowest latency_msec that carried a sine without a glitch
// (tried from low to high). One run reports, per capture period (128 and 512
// frames):
//   engine<P>_ms    impulse latency of the route (median of all takes;
//                   _p25_ms and _p75_ms give the spread, _lost the takes in
//                   which the impulse never arrived, _rejected those in
//                   which an earlier sound was still arriving when the
//                   impulse was played, so no latency can be read)
//   share<P>_ms     the median less the channel ring's prefill
//   glitches<P>     breaks in a sine carried for the soak time
//   underruns<P>    server underruns of the bus's playback meanwhile
//   ring_underruns<P>, refills<P>  reads the channel's ring could not fill,
//                   and how often it collected its prefill again
// Both sides are judged by one glitch rule: the figure that counts is the one
// at the lowest setting whose soaks were all glitch-free:
//   clean_period, clean_ms  our lowest glitch-free period and its latency
//                   (-1 when none was clean)
// and for module-loopback (tried from 1 ms up): loopback_latency_msec
// (median over the rounds of the lowest clean setting; _max the highest any
// round needed), loopback_ms (with its spread as above), loopback_glitches.
// On either server also a plain libpulse client of the same sinks at each
// period (bench_plain_client: our device layer's buffering without the
// mixer and its ring, at our device threads' real-time priority):
// plain<P>_ms (with its spread), plain<P>_glitches. On a quiet host it comes
// within a period or two of module-loopback; the goal for ours is its
// glitches and its latency plus the ring's prefill.
// On PipeWire also a bare link of the same ports (pw-link: the graph's own
// floor): link_ms (with its spread), link_glitches; and a minimal client
// carrying the same ports (pw-loopback: what any client's wake-ups in the
// graph's cycle cost on this host): client_ms, client_glitches. Counts are
// summed over the rounds; each round's figures and the one-minute load are
// printed to stderr as it ends. Our route is closed while the references
// run, so they are measured with none of our streams linked. Needs the test
// sound server (scripts/testenv.sh), best run at real-time priority as a desktop runs it
// (without it every client is penalised against the server's own module);
// skipped without it.
// SORV_BENCH_SECONDS sets each soak (default 20), SORV_BENCH_ROUNDS the
// rounds (default 3); SORV_BENCH_BUSY=<cores> (taskset's list, e.g. 0-5)
// keeps a busy loop at normal priority on each of those cores for the run
// (pin the benchmark and the server elsewhere, e.g. taskset -c 6,7, for
// "the other cores busy"); SORV_BENCH_LAYER=pulse opens the route's devices on
// libpulse on PipeWire too (otherwise natively in its graph), and
// SORV_BENCH_QUANTUM holds PipeWire's graph at that quantum for the run. The
// counter native is 1 when they ran natively.
//
// The two sinks are remaps of the two channel pairs of one 4-channel null
// sink, so one recording of its monitor holds both, sample-aligned on one
// clock: a take is the impulse's position on the second pair less its
// position on the first, with nothing of the player's or recorder's start in
// it (timing each path against the impulse played straight into the second
// sink instead scatters by ±10 ms with when the players start). A silent
// stream plays into the first sink throughout, as a live source would keep
// delivering.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../sine_glitches.h"
#include "base/rt.h"
#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "engine/ring.h"
#include "child_process.h"
#include "live_route.h"
#include "platform/pulse/pa_device.h"
#include "shell_run.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr double kImpulseAt = 0.5;  // seconds into the played file
constexpr int kTakes = 3;           // impulse takes per path and round
constexpr const char* kMeasMap = "front-left,front-right,rear-left,rear-right";

struct Module {
  explicit Module(const std::string& args) : index(std::atoi(run("pactl load-module " + args).c_str())) {}
  ~Module() { run("pactl unload-module " + std::to_string(index)); }
  int index;
};

// Silence played into a sink for as long as it runs: a null sink without a
// stream feeds its monitor only now and then (PulseAudio) or not at all
// (PipeWire), so a route from it would start afresh with every take; a live
// source delivers all the time.
std::string keeper(const std::string& sink) {
  return "exec pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20 --device=" +
         sink + " /dev/zero";
}

// One take's outcome: the latency in frames, or why there is none.
struct Take {
  enum class Kind { Measured, Lost, Rejected } kind;
  double frames = 0;
};

// One take: the impulse played into `src`, recorded from the monitor of
// `meas` whose first two channels carry `src` and whose last two carry
// `dst`. Lost when the impulse did not arrive on both within the recording;
// rejected when `dst` carried a loud sample before the impulse was played
// (an earlier take's impulse or the soak's sine still on its way: what
// follows could be either, so the take cannot be told apart from it).
Take take(const std::string& meas, const std::string& src, const std::string& file) {
  std::string raw;
  std::thread rec([&] {
    raw = run("timeout 6 parec --raw --format=float32le --rate=48000 --channels=4 --channel-map=" +
              std::string(kMeasMap) + " --latency-msec=5 --device=" + meas + ".monitor | head -c " +
              std::to_string(4 * 4 * kRate * 2));
  });
  std::this_thread::sleep_for(200ms);
  run("pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20"
      " --device=" + src + " " + file);
  rec.join();
  const auto* s = reinterpret_cast<const float*>(raw.data());
  const std::size_t frames = raw.size() / sizeof(float) / 4;
  const auto first = [&](std::size_t c) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < frames; ++i) {
      if (std::fabs(s[4 * i + c]) > 0.3f) return i;
    }
    return std::nullopt;
  };
  const auto played = first(0), arrived = first(2);
  if (!played || !arrived) return {Take::Kind::Lost};
  if (*arrived < *played) return {Take::Kind::Rejected};
  return {Take::Kind::Measured, static_cast<double>(*arrived) - static_cast<double>(*played)};
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Takes of one path's latency, in ms, how many takes lost the impulse and
// how many were rejected.
struct Takes {
  std::vector<double> ms;
  int lost = 0, rejected = 0;
  void add(const Takes& o) {
    ms.insert(ms.end(), o.ms.begin(), o.ms.end());
    lost += o.lost;
    rejected += o.rejected;
  }
};

Takes pathTakes(const std::string& meas, const std::string& src, const std::string& file) {
  Takes t;
  for (int k = 0; k < kTakes; ++k) {
    const Take one = take(meas, src, file);
    switch (one.kind) {
      case Take::Kind::Measured: t.ms.push_back(one.frames * 1000.0 / kRate); break;
      case Take::Kind::Lost: ++t.lost; break;
      case Take::Kind::Rejected: ++t.rejected; break;
    }
  }
  return t;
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
// `dst`'s monitor (the first second, start-up, is not judged). Silence obeys
// the sine's recurrence too: a path that carried nothing at all counts a
// glitch for every second it was judged.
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
  const bool carried = std::any_of(left.begin(), left.end(), [](float x) { return std::fabs(x) > 0.25f; });
  if (!carried) return static_cast<int>(std::ceil(static_cast<double>(left.size()) / kRate));
  return sineGlitches(left);
}

// The environment a PipeWire command-line tool needs to find the test server.
std::string pwEnv() {
  const char* env = std::getenv("SORV_TESTENV");
  return env ? "XDG_RUNTIME_DIR=" + std::string(env) + "/xdg " : "";
}

// A bare link of src's monitor ports to dst's playback ports in the
// PipeWire graph, held while this lives.
class PwLink {
 public:
  PwLink(const std::string& src, const std::string& dst) : src_(src), dst_(dst) { cmd(""); }
  ~PwLink() { cmd("-d "); }
  PwLink(const PwLink&) = delete;
  PwLink& operator=(const PwLink&) = delete;

 private:
  void cmd(const std::string& flag) const {
    for (const char* p : {"FL", "FR"}) {
      run(pwEnv() + "pw-link " + flag + src_ + ":monitor_" + p + " " + dst_ + ":playback_" + p);
    }
  }
  std::string src_, dst_;
};

// The graph held at one quantum while this lives (0: not held).
class ForcedQuantum {
 public:
  explicit ForcedQuantum(int frames) : frames_(frames) { set(frames_); }
  ~ForcedQuantum() { set(0); }
  ForcedQuantum(const ForcedQuantum&) = delete;
  ForcedQuantum& operator=(const ForcedQuantum&) = delete;

 private:
  void set(int frames) const {
    if (frames_ > 0) run(pwEnv() + "pw-metadata -n settings 0 clock.force-quantum " + std::to_string(frames));
  }
  int frames_;
};

// A minimal client in the graph carrying src's monitor to dst while it runs:
// pw-loopback, whose capture and playback streams run in its own process's
// real-time thread, one wake-up per cycle as ours. What it loses is what any
// client loses on this host; the bare link needs no client at all.
std::string clientLoop(const std::string& src, const std::string& dst, int quantum) {
  const std::string lat = "node.latency=" + std::to_string(quantum) + "/48000";
  return "exec pw-loopback -C " + src + " -P " + dst + " --capture-props='stream.capture.sink=true " + lat +
         "' --playback-props='" + lat + "'";
}

// The plain client carrying src's monitor to dst while it runs, in
// fragments of `period` frames and with our playback's queue (which starts
// long on PipeWire's pulse server), at the real-time priority our device
// threads ask for where it may have it: at normal priority on a busy host it
// measures its neighbours, not its buffering. On a graph held at a quantum
// longer than our request it asks for a quantum at a time: PipeWire's pulse
// server plays nothing of a stream whose requests are shorter than its cycle
// (measured at quantum 1024: 2 % of the sine with 240-frame requests, all
// of it with 1024).
std::string plainClient(const std::string& src, const std::string& dst, std::int64_t period, bool pipewire,
                        int quantum) {
  const auto request = std::max<std::int64_t>(pulse::kRequestFrames, quantum);
  const std::string prog = std::string(SORV_PLAIN_CLIENT) + " " + src + ".monitor " + dst + " " +
                           std::to_string(period) + " " +
                           std::to_string(pipewire ? pulse::kPipeWireQueue : pulse::kShortQueue) + " " +
                           std::to_string(pulse::kLongQueue) + " " + std::to_string(request);
  const std::string rt = "chrt -f " + std::to_string(base::kRealtimePriority);
  return rt + " true 2>/dev/null && exec " + rt + " " + prog + " || exec " + prog;
}

// A busy loop on each core of a taskset list ("0-3,6"), held while this
// lives.
class BusyCores {
 public:
  explicit BusyCores(const std::string& cores) {
    for (std::size_t at = 0; at < cores.size();) {
      const std::size_t end = std::min(cores.find(',', at), cores.size());
      const std::string part = cores.substr(at, end - at);
      const std::size_t dash = part.find('-');
      const int first = std::atoi(part.c_str());
      const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
      for (int c = first; c <= last; ++c) {
        loops_.push_back(std::make_unique<Child>("exec taskset -c " + std::to_string(c) + " sh -c 'while :; do :; done'"));
      }
      at = end + 1;
    }
  }

 private:
  std::vector<std::unique_ptr<Child>> loops_;
};

int envInt(const char* name, int fallback) {
  const char* s = std::getenv(name);
  return s && *s ? std::atoi(s) : fallback;
}

double load1() {
  double l = -1;
  std::ifstream("/proc/loadavg") >> l;
  return l;
}

int rounds() { return std::max(1, envInt("SORV_BENCH_ROUNDS", 3)); }

// One figure's takes and counts, summed over the rounds.
struct Figure {
  Takes takes;
  double glitches = 0, underruns = 0, ringUnderruns = 0, refills = 0;
};

void report(benchmark::State& state, const std::string& name, const Takes& t) {
  state.counters[name + "_ms"] = quantile(t.ms, 0.5);
  state.counters[name + "_p25_ms"] = quantile(t.ms, 0.25);
  state.counters[name + "_p75_ms"] = quantile(t.ms, 0.75);
  state.counters[name + "_lost"] = t.lost;
  state.counters[name + "_rejected"] = t.rejected;
}

void printTakes(int round, const std::string& what, const Takes& t) {
  std::fprintf(stderr, "round %d %s: %.1f ms (p25 %.1f, p75 %.1f, lost %d, rejected %d)", round, what.c_str(),
               quantile(t.ms, 0.5), quantile(t.ms, 0.25), quantile(t.ms, 0.75), t.lost, t.rejected);
}

// A reference path held by `carrier` while it runs: its soak's glitches and
// its takes, added to `f`.
template <class Carrier>
void measureReference(int round, const std::string& what, Figure& f, const std::string& src,
                      const std::string& dst, const std::string& meas, const std::string& file,
                      const std::string& sineFile, Carrier&& carrier) {
  const auto held = carrier();
  std::this_thread::sleep_for(1500ms);
  const int glitches = soakGlitches(src, dst, sineFile);
  const Takes t = pathTakes(meas, src, file);
  f.glitches += glitches;
  f.takes.add(t);
  printTakes(round, what, t);
  std::fprintf(stderr, ", %d glitches, load %.1f\n", glitches, load1());
}

void BM_RouteLatency(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("no test sound server (scripts/testenv.sh)");
    return;
  }
  const std::string tag = std::to_string(getpid());
  const std::string meas = "sovb_" + tag + "_meas", src = "sovb_" + tag + "_src",
                    dst = "sovb_" + tag + "_dst";
  Module m("module-null-sink rate=48000 format=float32le channels=4 channel_map=" + std::string(kMeasMap) +
           " sink_name=" + meas);
  Module a("module-remap-sink master=" + meas + " sink_name=" + src +
           " channels=2 channel_map=front-left,front-right master_channel_map=front-left,front-right remix=no");
  Module b("module-remap-sink master=" + meas + " sink_name=" + dst +
           " channels=2 channel_map=front-left,front-right master_channel_map=rear-left,rear-right remix=no");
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
  const Child keeping(keeper(src));
  const char* layer = std::getenv("SORV_BENCH_LAYER");
  const auto layerChoice =
      layer && std::string(layer) == "pulse" ? pulse::LayerChoice::Pulse : pulse::LayerChoice::Auto;
  const double prefillMs = engine::kRingPrefill * 1000.0 / kRate;
  // Lowest first: module-loopback's search below stops at the first setting
  // without a glitch.
  const std::vector<int> ladder = {1, 5, 10, 15, 20, 30, 40, 60};
  const bool pipewire = run("pactl info").find("on PipeWire") != std::string::npos;
  const int quantum = pipewire ? envInt("SORV_BENCH_QUANTUM", 0) : 0;
  const ForcedQuantum forced(quantum);
  const char* busy = std::getenv("SORV_BENCH_BUSY");
  const BusyCores busyCores(busy ? busy : "");
  const std::vector<std::int64_t> periods = {128, 512};
  bool native = false;

  for (auto _ : state) {
    std::vector<Figure> ours(periods.size()), plain(periods.size());
    Figure loop, link, client;
    std::vector<double> settings;
    // Rounds interleave our route and the references, so that a busy
    // stretch of the machine falls on both; each round's figures go to
    // stderr, the counters are over all rounds. Our route lives only for
    // its own soaks: the references run with none of our streams open.
    for (int round = 0; round < rounds(); ++round) {
      {
        auto route = liveRoute(src, dst, layerChoice);
        if (!route) {
          state.SkipWithError(route.error().text.c_str());
          return;
        }
        native = (*route)->ctx->layer() == pulse::Layer::Native;
        auto& e = (*route)->e;
        auto& ch = (*route)->ch;
        for (std::size_t i = 0; i < periods.size(); ++i) {
          engine::SetBufferFrames(*e, periods[i]);
          std::this_thread::sleep_for(2500ms);  // the streams settle after the restart
          const Takes t = pathTakes(meas, src, file);
          auto* ring = e->channels.at(ch.id)->rings[0].load();
          auto* out = e->buses[0]->playback.get();
          const auto under0 = out->underruns();
          const auto ringUnder0 = ring->Underruns.load(), primes0 = ring->primes.load();
          const int glitches = soakGlitches(src, dst, sineFile);
          const auto under = static_cast<double>(out->underruns() - under0);
          const auto ringUnder = static_cast<double>(ring->Underruns.load() - ringUnder0);
          const auto refills = static_cast<double>(ring->primes.load() - primes0);
          Figure& f = ours[i];
          f.takes.add(t);
          f.glitches += glitches;
          f.underruns += under;
          f.ringUnderruns += ringUnder;
          f.refills += refills;
          printTakes(round, "period " + std::to_string(periods[i]), t);
          std::fprintf(stderr, ", %d glitches, %.0f underruns, %.0f ring underruns, %.0f refills, load %.1f\n",
                       glitches, under, ringUnder, refills, load1());
        }
      }
      for (const int msec : ladder) {
        Module lb("module-loopback source=" + src + ".monitor sink=" + dst + " latency_msec=" +
                  std::to_string(msec) + " source_dont_move=true sink_dont_move=true");
        std::this_thread::sleep_for(1500ms);
        const int glitches = soakGlitches(src, dst, sineFile);
        std::fprintf(stderr, "round %d module-loopback %d ms: %d glitches\n", round, msec, glitches);
        if (glitches > 0 && msec != ladder.back()) continue;
        const Takes t = pathTakes(meas, src, file);
        settings.push_back(msec);
        loop.takes.add(t);
        loop.glitches += glitches;
        printTakes(round, "module-loopback " + std::to_string(msec) + " ms", t);
        std::fprintf(stderr, ", load %.1f\n", load1());
        break;
      }
      for (std::size_t i = 0; i < periods.size(); ++i) {
        measureReference(round, "plain client " + std::to_string(periods[i]), plain[i], src, dst, meas, file,
                         sineFile,
                         [&] { return std::make_unique<Child>(plainClient(src, dst, periods[i], pipewire, quantum)); });
      }
      if (pipewire) {
        measureReference(round, "pw-link", link, src, dst, meas, file, sineFile,
                         [&] { return std::make_unique<PwLink>(src, dst); });
        measureReference(round, "pw-loopback", client, src, dst, meas, file, sineFile, [&] {
          return std::make_unique<Child>(clientLoop(src, dst, quantum > 0 ? quantum : 128));
        });
      }
    }
    state.counters["clean_period"] = -1;
    state.counters["clean_ms"] = -1;
    for (std::size_t i = periods.size(); i-- > 0;) {
      if (ours[i].glitches > 0) continue;
      state.counters["clean_period"] = static_cast<double>(periods[i]);
      state.counters["clean_ms"] = quantile(ours[i].takes.ms, 0.5);
    }
    for (std::size_t i = 0; i < periods.size(); ++i) {
      const std::string p = std::to_string(periods[i]);
      const Figure& f = ours[i];
      report(state, "engine" + p, f.takes);
      state.counters["share" + p + "_ms"] = quantile(f.takes.ms, 0.5) - prefillMs;
      state.counters["glitches" + p] = f.glitches;
      state.counters["underruns" + p] = f.underruns;
      state.counters["ring_underruns" + p] = f.ringUnderruns;
      state.counters["refills" + p] = f.refills;
      report(state, "plain" + p, plain[i].takes);
      state.counters["plain" + p + "_glitches"] = plain[i].glitches;
    }
    state.counters["loopback_latency_msec"] = quantile(settings, 0.5);
    state.counters["loopback_latency_msec_max"] = quantile(settings, 1.0);
    state.counters["loopback_glitches"] = loop.glitches;
    report(state, "loopback", loop.takes);
    if (pipewire) {
      report(state, "link", link.takes);
      state.counters["link_glitches"] = link.glitches;
      report(state, "client", client.takes);
      state.counters["client_glitches"] = client.glitches;
    }
  }
  state.counters["native"] = native;
  state.counters["rounds"] = rounds();
  state.counters["quantum"] = quantum;
  state.counters["load1"] = load1();
  unlink(file.c_str());
  unlink(sineFile.c_str());
}
BENCHMARK(BM_RouteLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
