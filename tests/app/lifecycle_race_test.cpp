// Page calls in flight while the program starts and while it shuts down:
// nothing reads the engine half-published, no device is opened once the
// engine shut down, and nothing is used after it is gone. Run under
// ThreadSanitizer too (and the main build under ASan finds use after free).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/engine.h"
#include "support/desktop_app.h"
#include "support/pulse_env.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Calls page operations from a few threads until stopped.
class Caller {
 public:
  explicit Caller(app::Dispatch& d) : d_(d) {
    for (int t = 0; t < 3; ++t) threads_.emplace_back([this, t](std::stop_token st) { run(st, t); });
  }
  void stop() { threads_.clear(); }

 private:
  void run(std::stop_token st, int t) {
    std::int64_t n = 0;
    while (!st.stop_requested()) {
      ++n;
      switch ((n + t) % 5) {
        case 0: (void)d_.Invoke("AddChannel", {{{"deviceId", ""}, {"busAssignments", {0}}}}); break;
        case 1: (void)d_.Invoke("SetBus", {{{"index", t}, {"deviceId", ""}}}); break;
        case 2: (void)d_.Invoke("Levels", json::array()); break;
        case 3: (void)d_.Invoke("RemoveChannel", {n / 5}); break;
        default: d_.Call("RemoveBus", {t}, nullptr); break;
      }
    }
  }
  app::Dispatch& d_;
  std::vector<std::jthread> threads_;
};

TEST(LifecycleRace, CallsWhileStartingAndShuttingDown) {
  SORV_NEED_SOUND_SERVER();
  app::DesktopApp a;
  app::Dispatch d;
  app::BindOperations(d, a);
  Caller calls(d);
  a.OnStartup(nullptr);  // with calls already in flight
  auto e = a.audioEngine();
  ASSERT_NE(e, nullptr);
  std::this_thread::sleep_for(300ms);
  // Devices the engine holds; none may be open once it shut down, above all
  // while the context is still open and calls keep coming.
  auto open = [&e] {
    std::lock_guard lk(e->mu);
    int n = 0;
    for (auto& [id, ch] : e->channels) n += ch->capture != nullptr;
    for (auto& b : e->buses) n += b && b->playback != nullptr;
    return n;
  };
  int openBeforeClose = -1;
  a.OnShutdown(nullptr, [&] {
    d.Drain();
    std::this_thread::sleep_for(150ms);
    openBeforeClose = open();
  });
  std::this_thread::sleep_for(100ms);
  calls.stop();
  d.Drain();
  EXPECT_EQ(openBeforeClose, 0) << "devices opened after the engine shut down";
  EXPECT_EQ(open(), 0);
}

}  // namespace
