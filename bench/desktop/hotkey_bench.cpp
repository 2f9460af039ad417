// Global hotkeys on the test display against the real application object:
// key press (XTest) to the "control:applied" event, and how closely a held
// "up" key keeps the 350 ms / 90 ms repeat. Needs an X display and the test
// sound server (scripts/testenv.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"

// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using clk = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The application with one channel and its events timed as they arrive.
struct Rig {
  // XDG_CONFIG_HOME points here during start, so the run's settings go here, and the destructor
  // removes the folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "sorv-bench-hotkeys";
  app::TestShell shell;
  std::unique_ptr<app::DesktopApp> a;
  // mu guards applied; the emit sink appends under it and wakes cv, and the timing loops wait on
  // cv for the next append.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<clk::time_point> applied;
  Display* x = nullptr;
  std::int64_t channel = 0;

  // A false return means the benchmark must be skipped. The sink is installed before the app is
  // created, so every control:applied event from then on is timed.
  bool start() {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) return false;
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    shell.setEmitSink([this](const std::string& name, const nlohmann::json&) {
      if (name != "control:applied") return;
      std::lock_guard l(mu);
      applied.push_back(clk::now());
      cv.notify_all();
    });
    a = std::make_unique<app::DesktopApp>();
    a->OnStartup(&shell);
    engine::ChannelConfig cfg;
    cfg.deviceId = "none";
    cfg.faderEnabled = true;
    auto id = a->AddChannel(cfg);
    x = XOpenDisplay(nullptr);
    if (!id || !x) return false;
    channel = *id;
    return true;
  }
  // Each step checks its own member, so this also works after a partial start; the app shuts down
  // before its settings folder is removed.
  ~Rig() {
    if (x) XCloseDisplay(x);
    if (a) a->OnShutdown(&shell);
    a.reset();
    std::filesystem::remove_all(dir);
  }
  // XFlush sends the fake event at once, so a timing taken just before the call starts at the
  // send.
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), down, CurrentTime);
    XFlush(x);
  }
  std::size_t count() {
    std::lock_guard l(mu);
    return applied.size();
  }
};

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_HotkeyPressToApplied(benchmark::State& state) {
  Rig r;
  if (!r.start()) return state.SkipWithError("needs DISPLAY and PULSE_SERVER");
  r.a->SetHotkeys({{"ch:" + std::to_string(r.channel), "mute", "Ctrl+Alt+KeyM"}}, 1);
  std::vector<double> us;
  for (auto _ : state) {
    // The modifiers stay held while M is pressed 300 times, each press timed on its own.
    r.key(XK_Control_L, true);
    r.key(XK_Alt_L, true);
    for (int i = 0; i < 300; ++i) {
      // The count before the press lets the wait spot the new event, and applied.back() is that
      // event's arrival time; a press unanswered within 2 s adds no sample.
      const std::size_t before = r.count();
      const auto t0 = clk::now();
      r.key(XK_m, true);
      std::unique_lock l(r.mu);
      if (r.cv.wait_for(l, 2s, [&] { return r.applied.size() > before; }))
        us.push_back(std::chrono::duration<double, std::micro>(r.applied.back() - t0).count());
      l.unlock();
      r.key(XK_m, false);
      std::this_thread::sleep_for(10ms);
    }
    r.key(XK_Alt_L, false);
    r.key(XK_Control_L, false);
  }
  if (us.empty()) return state.SkipWithError("no press arrived");
  state.counters["p50_us"] = pct(us, 0.50);
  state.counters["p95_us"] = pct(us, 0.95);
  state.counters["max_us"] = pct(us, 1.0);
  state.counters["presses"] = static_cast<double>(us.size());
}
BENCHMARK(BM_HotkeyPressToApplied)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HotkeyRepeatJitter(benchmark::State& state) {
  Rig r;
  if (!r.start()) return state.SkipWithError("needs DISPLAY and PULSE_SERVER");
  r.a->SetHotkeys({{"ch:" + std::to_string(r.channel), "down", "Ctrl+Alt+KeyJ"}}, 0.5);
  std::vector<double> err;  // |interval - schedule| in microseconds
  for (auto _ : state) {
    // Five holds of 2 s; the 200 ms after each release lets the last events arrive before the
    // intervals are read.
    for (int hold = 0; hold < 5; ++hold) {
      const std::size_t first = r.count();
      r.key(XK_Control_L, true);
      r.key(XK_Alt_L, true);
      r.key(XK_j, true);
      std::this_thread::sleep_for(2s);
      r.key(XK_j, false);
      r.key(XK_Alt_L, false);
      r.key(XK_Control_L, false);
      std::this_thread::sleep_for(200ms);
      std::lock_guard l(r.mu);
      for (std::size_t i = first + 1; i < r.applied.size(); ++i) {
        // The first interval, from the press's own event to the first repeat, is held to 350 ms
        // and later ones to 90 ms; an interval of 93,000 us adds an error of 3,000 us.
        const double want = i == first + 1 ? 350e3 : 90e3;
        const double got = std::chrono::duration<double, std::micro>(r.applied[i] - r.applied[i - 1]).count();
        err.push_back(std::fabs(got - want));
      }
    }
  }
  if (err.empty()) return state.SkipWithError("no repeat arrived");
  state.counters["p50_us"] = pct(err, 0.50);
  state.counters["p95_us"] = pct(err, 0.95);
  state.counters["max_us"] = pct(err, 1.0);
  state.counters["intervals"] = static_cast<double>(err.size());
}
BENCHMARK(BM_HotkeyRepeatJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
