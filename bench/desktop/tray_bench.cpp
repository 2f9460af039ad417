// Tray relabelling: from a language change (SetTexts, as the page's language
// reaches the tray) to a panel's connection receiving the menu's
// ItemsPropertiesUpdated signal. The tray runs on a main loop thread as in
// the program. Needs a session bus: run under dbus-run-session.
#include <benchmark/benchmark.h>

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/desktop/tray_texts.h"
#include "platform/desktop/sni_tray.h"

namespace {

using clk = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Panel {
  std::mutex mu;
  std::condition_variable cv;
  int updates = 0;
  clk::time_point last;
};

void BM_TrayRelabel(benchmark::State& state) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return state.SkipWithError("needs a session bus (dbus-run-session)");
  // The tray on the default main context, run by a thread as the shell's loop.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread main([loop] { g_main_loop_run(loop); });
  desktop::SniTray tray({}, *app::trayTexts("en"));
  tray.Start();

  // The panel: its own connection and context, listening to menu signals.
  Panel panel;
  GMainContext* ctx = g_main_context_new();
  GMainLoop* panelLoop = g_main_loop_new(ctx, FALSE);
  g_main_context_push_thread_default(ctx);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  const guint sub = g_dbus_connection_signal_subscribe(
      c, nullptr, "com.canonical.dbusmenu", "ItemsPropertiesUpdated", "/MenuBar", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer p) {
        auto* panel = static_cast<Panel*>(p);
        std::lock_guard l(panel->mu);
        ++panel->updates;
        panel->last = clk::now();
        panel->cv.notify_all();
      },
      &panel, nullptr);
  g_main_context_pop_thread_default(ctx);
  std::thread panelThread([&] {
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(panelLoop);
    g_main_context_pop_thread_default(ctx);
  });
  std::this_thread::sleep_for(300ms);  // the tray is on the bus

  std::vector<double> us;
  const char* langs[] = {"ko", "de", "ja", "en"};
  for (auto _ : state) {
    for (int i = 0; i < 400; ++i) {
      std::unique_lock l(panel.mu);
      const int before = panel.updates;
      const auto t0 = clk::now();
      tray.SetTexts(*app::trayTexts(langs[i % 4]));
      if (panel.cv.wait_for(l, 2s, [&] { return panel.updates > before; }))
        us.push_back(std::chrono::duration<double, std::micro>(panel.last - t0).count());
    }
  }
  tray.Remove();
  g_dbus_connection_signal_unsubscribe(c, sub);
  g_main_loop_quit(panelLoop);
  panelThread.join();
  g_object_unref(c);
  g_main_loop_unref(panelLoop);
  g_main_context_unref(ctx);
  g_main_loop_quit(loop);
  main.join();
  g_main_loop_unref(loop);
  if (us.empty()) return state.SkipWithError("no update reached the panel");
  std::sort(us.begin(), us.end());
  auto pct = [&](double p) { return us[std::min(us.size() - 1, static_cast<std::size_t>(p * us.size()))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p95_us"] = pct(0.95);
  state.counters["max_us"] = us.back();
}
BENCHMARK(BM_TrayRelabel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
