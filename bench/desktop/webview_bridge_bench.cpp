// Round trip through the real web view bridge at 100 per second: the program
// sends an event to the page (script evaluation on the main thread), the
// page's listener calls an operation (script message -> call task), and the
// time until that call arrives is one round trip. 500 trips, timed here with
// the steady clock (the page's own timers are coarsened to 1 ms).
// Needs an X display (scripts/testenv.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/bridge/dispatch.h"
#include "platform/desktop/gtk_shell.h"
#include "support/page_script.h"

namespace {

using nlohmann::json;
using clk = std::chrono::steady_clock;

constexpr const char* kListen = "window.sov.on('bench:ping', (n) => window.sov.call('Pong', n));";

void BM_WebViewBridgeRoundTrip(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs DISPLAY");
  std::mutex mu;
  std::condition_variable cv;
  long ponged = -1;
  app::Dispatch d;
  d.Add("Pong", [&](const json& args) -> app::CallResult {
    std::lock_guard l(mu);
    ponged = args.at(0).get<long>();
    cv.notify_all();
    return nlohmann::ordered_json();
  });
  const auto profile = std::filesystem::temp_directory_path() / "sorv-bench-webview";
  desktop::ShellHooks hooks;
  hooks.call = [&](std::string m, json a, app::Dispatch::Done done) { d.Call(std::move(m), std::move(a), std::move(done)); };
  std::vector<double> us;
  int late = 0;  // trips not back within 2 s
  std::thread driver;
  hooks.onDomReady = [&](app::Shell* shell) {
    testsupport::evaluateInPage(kListen);
    driver = std::thread([&, shell] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      auto next = clk::now();
      for (long n = 0; n < 500; ++n) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(10);
        const auto t0 = clk::now();
        shell->Emit("bench:ping", n);
        std::unique_lock l(mu);
        if (!cv.wait_for(l, std::chrono::seconds(2), [&] { return ponged == n; })) {
          ++late;
          continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
      }
      shell->Quit();
    });
  };
  desktop::ShellOptions opts;
  opts.profileDir = profile.string();
  desktop::GtkShell shell(opts, hooks);
  for (auto _ : state) {
    if (auto r = shell.Run(); !r.ok()) return state.SkipWithError(r.error().text.c_str());
  }
  if (driver.joinable()) driver.join();
  d.Drain();
  std::filesystem::remove_all(profile);
  if (us.empty()) return state.SkipWithError("the page never answered");
  std::sort(us.begin(), us.end());
  auto pct = [&](double p) { return us[std::min(us.size() - 1, static_cast<std::size_t>(p * us.size()))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["max_us"] = us.back();
  state.counters["late"] = late;
}
BENCHMARK(BM_WebViewBridgeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
