// The remote control under load while sound flows: the application object's
// own server over the real engine, a tone captured from one null sink of the
// test sound server and mixed into a bus on another.
//
// BM_ControlStateWrkWhilePlaying: wrk against /api/state on 127.0.0.1 for
// SORV_WRK_SECONDS (default 30). Counters: requests per second, the 99th
// percentile latency, and how far the engine's xrun counters (ring drops and
// underruns) moved during the run.
//
// BM_ControlActionFloodWhilePlaying: SORV_WRK_SECONDS (default 30) without
// remote clients, then as long with 128 clients on 16 addresses each sending
// fader actions (the fader set where it is) one after the other as fast as
// they are answered, each on a connection of its own (all on the last two
// processors the benchmark may use), then as long without
// them again (a reference on each side), while a normal client (another
// address) reads the state every 100 ms and sends one action a second. For
// each part: the engine's xrun counters, the breaks in the tone recorded (the
// server's own recordings) where it enters the mixer and where it leaves it
// (breaks of the player itself show in both), the process's most threads
// beside the benchmark's own, and the normal client's answers and slowest
// answer; for the flood also its answers by status.
#include "app/app.h"
#include "support/desktop_app.h"
#include "support/raw_http.h"
#include "support/test_shell.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "platform/pulse/device_id.h"
#include "support/pulse_env.h"

#include "../../tests/app/curl_client.h"
#include "../sine_glitches.h"
#include "wrk_run.h"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The application with the remote control on, a tone captured from the
// null sink `src` into a channel named "Tone" routed to bus 1 on `out`.
// Skips the benchmark (ok() false) without a sound server or engine.
class PlayingMixer {
 public:
  PlayingMixer(benchmark::State& state, double toneSeconds)
      : dir_(std::filesystem::temp_directory_path() / ("sorv-ctlbench-" + std::to_string(::getpid()))) {
    if (!std::getenv("PULSE_SERVER")) {
      state.SkipWithError("no test sound server (scripts/testenv.sh)");
      return;
    }
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    src_.emplace("wrksrc");
    out_.emplace("wrkout");
    a_.OnStartup(&shell_);
    e_ = a_.audioEngine();
    if (!e_) {
      state.SkipWithError("no engine");
      return;
    }
    port_ = testsupport::freePort();
    a_.SetControlSettings({true, port_, false});
    engine::BusConfig bus;
    bus.name = "Bus 1";
    bus.deviceId = pulse::DeviceID::fromName(out_->name).hex();
    engine::ChannelConfig ch;
    ch.name = "Tone";
    ch.deviceId = pulse::DeviceID::fromName(src_->name).hex();
    ch.isLoopback = true;
    ch.faderEnabled = true;
    ch.busAssignments = {0};
    if (!a_.SetBus(bus).ok() || !a_.AddChannel(ch).ok()) {
      state.SkipWithError("mixer set-up failed");
      return;
    }
    tone_.emplace(src_->name, testsupport::sine(kGlitchSineHz, 0.5, toneSeconds));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // fresh null sinks leave their idle timer
  }
  ~PlayingMixer() {
    if (e_) a_.OnShutdown(&shell_);
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return e_ != nullptr && tone_.has_value(); }
  app::DesktopApp& app() { return a_; }
  engine::Engine& engine() { return *e_; }
  int port() const { return port_; }
  // The tone as it reaches the mixer, and as the mixer plays it.
  std::string inMonitor() const { return src_->name + ".monitor"; }
  std::string outMonitor() const { return out_->name + ".monitor"; }

 private:
  std::filesystem::path dir_;
  std::optional<testsupport::NullSink> src_, out_;
  app::TestShell shell_;
  app::DesktopApp a_;
  std::shared_ptr<engine::Engine> e_;
  int port_ = 0;
  std::optional<testsupport::Player> tone_;
};

int benchSeconds() {
  const char* env = std::getenv("SORV_WRK_SECONDS");
  return env ? std::atoi(env) : 30;
}

void BM_ControlStateWrkWhilePlaying(benchmark::State& state) {
  const int seconds = benchSeconds();
  PlayingMixer m(state, seconds + 10);
  if (!m.ok()) return;
  benchsupport::WrkResult r;
  engine::Xruns before, after;
  double busDB = -120;
  for (auto _ : state) {
    before = engine::XrunStats(m.engine());
    r = benchsupport::runWrk("http://127.0.0.1:" + std::to_string(m.port()) + "/api/state", seconds);
    after = engine::XrunStats(m.engine());
    busDB = m.app().Levels()->buses[0];
    state.SetIterationTime(seconds);
  }
  state.counters["requests_per_s"] = r.rps;
  state.counters["p99_ms"] = r.p99ms;
  state.counters["xrun_drops"] = static_cast<double>(after.drops - before.drops);
  state.counters["xrun_underruns"] = static_cast<double>(after.underruns - before.underruns);
  state.counters["bus_dB"] = busDB;  // the tone was flowing: about -9
}
BENCHMARK(BM_ControlStateWrkWhilePlaying)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One request on a connection of its own from address `from`: the status (0
// when the connection was refused or no answer came) and how long it took.
std::pair<int, double> timedGet(int port, const std::string& from, const std::string& target) {
  const auto t0 = std::chrono::steady_clock::now();
  testsupport::RawHttp c(port, from);
  c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const int status = c.status(std::chrono::seconds(10));
  return {status, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()};
}

// The last two processors this process may run on: the flood's clients run
// there, so that what the measure sees is the server's handling of their
// requests, not their own work taking the mixer's processors.
cpu_set_t clientProcessors() {
  cpu_set_t all, last;
  CPU_ZERO(&all);
  CPU_ZERO(&last);
  ::sched_getaffinity(0, sizeof all, &all);
  for (int cpu = CPU_SETSIZE - 1, n = 0; cpu >= 0 && n < 2; --cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &last);
      ++n;
    }
  }
  return last;
}

int threadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// What one part of the run saw.
struct Part {
  engine::Xruns xruns;
  int inBreaks = 0, outBreaks = 0;  // of the tone played in, and of the mixer's output
  int peakThreads = 0;               // the process's, less the benchmark's own
  std::map<int, long> flood;  // status -> answers
  long stateOk = 0, stateAll = 0, actionOk = 0, actionBusy = 0, actionAll = 0;
  double stateMaxMs = 0, actionMaxMs = 0;
};

// `seconds` of the mixer playing, with `floodClients` clients hammering
// actions meanwhile (0: none); the normal client and the recording run
// throughout.
Part runPart(PlayingMixer& m, int seconds, int floodClients) {
  Part h;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<std::thread> clients;
  const cpu_set_t processors = clientProcessors();
  for (int i = 0; i < floodClients; ++i) {
    clients.emplace_back([&, i] {
      ::pthread_setaffinity_np(::pthread_self(), sizeof processors, &processors);
      const std::string from = "127.0.3." + std::to_string(i % 16 + 1);
      std::map<int, long> seen;
      while (!stop.load()) {
        ++seen[timedGet(m.port(), from, "/api/ch/Tone/volume?db=0").first];
      }
      std::lock_guard l(mu);
      for (const auto& [status, count] : seen) h.flood[status] += count;
    });
  }
  std::thread normal([&] {
    for (int n = 0; !stop.load(); ++n) {
      const auto [st, ms] = timedGet(m.port(), "127.0.0.9", "/api/state");
      ++h.stateAll;
      h.stateOk += st == 200;
      h.stateMaxMs = std::max(h.stateMaxMs, ms);
      if (n % 10 == 0) {
        const auto [ast, ams] = timedGet(m.port(), "127.0.0.9", "/api/ch/Tone/volume?db=0");
        ++h.actionAll;
        h.actionOk += ast == 200;
        h.actionBusy += ast == 503;
        h.actionMaxMs = std::max(h.actionMaxMs, ams);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::thread threads([&] {
    // The flood's clients, the normal client, this thread and the input's recorder.
    const int own = floodClients + 3;
    while (!stop.load()) {
      h.peakThreads = std::max(h.peakThreads, threadCount() - own);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto before = engine::XrunStats(m.engine());
  auto played = std::async(std::launch::async, [&] { return testsupport::record(m.inMonitor(), seconds); });
  const auto take = testsupport::record(m.outMonitor(), seconds);
  const auto after = engine::XrunStats(m.engine());
  stop = true;
  for (auto& c : clients) c.join();
  normal.join();
  threads.join();
  h.xruns = {after.drops - before.drops, after.underruns - before.underruns};
  const auto breaks = [](const std::vector<float>& stereo) {
    std::vector<float> left(stereo.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
    return sineGlitches(left);
  };
  h.inBreaks = breaks(played.get());
  h.outBreaks = breaks(take);
  return h;
}

void BM_ControlActionFloodWhilePlaying(benchmark::State& state) {
  const int seconds = benchSeconds();
  PlayingMixer m(state, 3 * seconds + 20);
  if (!m.ok()) return;
  Part quiet, flood, after;
  for (auto _ : state) {
    quiet = runPart(m, seconds, 0);
    flood = runPart(m, seconds, 128);
    after = runPart(m, seconds, 0);
    state.SetIterationTime(3 * seconds);
  }
  const auto put = [&](const std::string& part, const Part& h) {
    state.counters[part + "_xrun_drops"] = static_cast<double>(h.xruns.drops);
    state.counters[part + "_xrun_underruns"] = static_cast<double>(h.xruns.underruns);
    state.counters[part + "_tone_in_breaks"] = h.inBreaks;
    state.counters[part + "_tone_out_breaks"] = h.outBreaks;
    state.counters[part + "_peak_threads"] = h.peakThreads;
    state.counters[part + "_normal_state_ok"] = static_cast<double>(h.stateOk);
    state.counters[part + "_normal_state_all"] = static_cast<double>(h.stateAll);
    state.counters[part + "_normal_state_max_ms"] = h.stateMaxMs;
    state.counters[part + "_normal_action_ok"] = static_cast<double>(h.actionOk);
    state.counters[part + "_normal_action_busy"] = static_cast<double>(h.actionBusy);
    state.counters[part + "_normal_action_all"] = static_cast<double>(h.actionAll);
    state.counters[part + "_normal_action_max_ms"] = h.actionMaxMs;
  };
  put("quiet", quiet);
  put("flood", flood);
  put("after", after);
  for (const auto& [status, count] : flood.flood) {
    state.counters["flood_status_" + std::to_string(status) + "_per_s"] = static_cast<double>(count) / seconds;
  }
}
BENCHMARK(BM_ControlActionFloodWhilePlaying)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
