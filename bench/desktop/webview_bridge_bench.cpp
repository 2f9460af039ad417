// Round trip through the real web view bridge at 100 per second: the program
// sends an event to the page (script evaluation on the main thread), the
// page's listener calls an operation (script message -> call task), and the
// time until that call arrives is one round trip. 500 trips, timed here with
// the steady clock (the page's own timers are coarsened to 1 ms).
// Needs an X display (scripts/testenv.sh).
#include <benchmark/benchmark.h>

#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/bridge/dispatch.h"
#include "platform/desktop/gtk_shell.h"

namespace {

using nlohmann::json;
using clk = std::chrono::steady_clock;

constexpr const char* kListen = "window.sov.on('bench:ping', (n) => window.sov.call('Pong', n));";

// Runs a script in every web view of the program (main thread).
void evaluateInPage(const char* js) {
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child))
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(child), js, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  g_list_free(tops);
}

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
    return json();
  });
  const auto profile = std::filesystem::temp_directory_path() / "sorv-bench-webview";
  desktop::ShellHooks hooks;
  hooks.call = [&](std::string m, json a, app::Dispatch::Done done) { d.Call(std::move(m), std::move(a), std::move(done)); };
  std::vector<double> us;
  int late = 0;  // trips not back within 2 s
  std::thread driver;
  hooks.onDomReady = [&](app::Shell* shell) {
    evaluateInPage(kListen);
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
