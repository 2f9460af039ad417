// Reading hostile JSON of the largest size a preset file may have (64 MiB):
// 60 MB of "[" nesting and 20 million empty lists, and a million empty
// channel or bus records in 3 MB, beside a large real preset, each read as
// a preset file (and the first two as a page message). Every read runs in a
// child process of its own, so that its memory figures are its own:
// peak_MB is how far its resident memory rose above where it started
// (sampled every 0.5 ms), held_MB how much of that it still held once the
// read had returned.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "app/bridge/dispatch.h"
#include "app/files/preset.h"

namespace {

struct Figures {
  double secs = 0, peakMB = 0, heldMB = 0;
};

// Resident memory of this process in MB.
double residentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

Figures inChild(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The kernel's own peak figure is inherited from the parent and kept up
    // to date only now and then: a sampler reads the current one instead.
    // Free memory the parent left in the heap would be reused unseen.
    malloc_trim(0);
    const double start = residentMB();
    std::atomic<bool> done{false};
    std::atomic<double> peak{start};
    std::thread sampler([&] {
      while (!done.load()) {
        peak.store(std::max(peak.load(), residentMB()));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    done.store(true);
    sampler.join();
    const Figures f{dt.count(), peak.load() - start, residentMB() - start};
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  if (read(fds[0], &f, sizeof f) != sizeof f) f = {};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return f;
}

std::string nesting() { return std::string(60'000'000, '['); }

std::string emptyLists() {
  std::string s;
  s.reserve(60'000'003);
  s += "[";
  for (int i = 0; i < 20'000'000; ++i) s += "[],";
  s += "[]]";
  return s;
}

// 32 channels and 16 buses, each with eight plug-ins of 200 parameters and
// a 4 kB state: far more than a real show.
std::string largePreset() {
  app::Preset p;
  engine::FXSlot slot;
  slot.path = "/usr/lib/clap/some.clap";
  slot.id = "vendor.plugin";
  slot.state = std::string(4096, 'A');
  for (int k = 0; k < 200; ++k) slot.params["param" + std::to_string(k)] = k * 0.5;
  for (int i = 0; i < 32; ++i) {
    engine::ChannelConfig c;
    c.name = "Channel " + std::to_string(i);
    c.eqGains.assign(31, 1.5);
    c.busAssignments = {0, 1, 2};
    c.fxChain.assign(8, slot);
    p.channels.push_back(c);
  }
  for (int i = 0; i < 16; ++i) {
    engine::BusConfig b;
    b.index = i;
    b.eqGains.assign(31, -1);
    b.fxChain.assign(8, slot);
    p.buses.push_back(b);
  }
  return app::encodePreset(p);
}

// A million values of empty records in a 3 MB file: a mixer far wider than
// the program holds, refused before its records are built.
std::string wide(const std::string& key) {
  std::string s = "{\"" + key + "\":[";
  for (int i = 0; i < 999'000; ++i) s += "{},";
  s.back() = ']';
  return s + "}";
}

void run(benchmark::State& state, const std::string& text, bool asMessage) {
  Figures f;
  for (auto _ : state) {
    f = inChild([&] {
      if (asMessage) {
        benchmark::DoNotOptimize(app::readPageMessage(text));
      } else {
        benchmark::DoNotOptimize(app::decodePreset(text));
      }
    });
    state.SetIterationTime(f.secs);
  }
  state.counters["MB_in"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_MB"] = f.peakMB;
  state.counters["held_MB"] = f.heldMB;
}

void BM_PresetNesting(benchmark::State& s) { run(s, nesting(), false); }
void BM_PresetEmptyLists(benchmark::State& s) { run(s, emptyLists(), false); }
void BM_PresetLarge(benchmark::State& s) { run(s, largePreset(), false); }
void BM_PresetWideChannels(benchmark::State& s) { run(s, wide("channels"), false); }
void BM_PresetWideBuses(benchmark::State& s) { run(s, wide("buses"), false); }
void BM_MessageNesting(benchmark::State& s) { run(s, nesting(), true); }
void BM_MessageEmptyLists(benchmark::State& s) { run(s, emptyLists(), true); }

BENCHMARK(BM_PresetNesting)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetEmptyLists)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetLarge)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetWideChannels)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetWideBuses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageNesting)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageEmptyLists)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
