// Bindings replaced and suspended while keys are pressed, released and held
// (run under ThreadSanitizer): press tasks keep their entries alive, no
// registration outlives the bindings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/fake_control_engine.h"
#include "app/fake_hotkey_system.h"
#include "app/desktop/hotkeys.h"
#include "base/fake_clock.h"

namespace {

using namespace std::chrono_literals;

// One thread presses and releases KeyU and KeyM through tryPress, which finds whatever
// registration is current and so races with its replacement. Another thread moves the fake clock
// on in 45 ms steps. The main thread swaps binding sets 300 times.
TEST(HotkeysRace, PressesWhileBindingsChange) {
  testsupport::FakeDesktop desk;
  testsupport::FakeControlEngine engine;
  engine.chans = {{1, "Mic", 0, false}};
  base::FakeClock clock;
  {
    app::Hotkeys keys(desk, engine, clock);
    std::atomic<bool> done{false};
    std::jthread presser([&] {
      bool down = false;
      while (!done) {
        down = !down;
        desk.tryPress("KeyU", down);
        desk.tryPress("KeyM", down);
      }
    });
    std::jthread time([&] {
      while (!done) {
        clock.advance(45ms);
        std::this_thread::yield();
      }
    });
    const std::vector<app::HotkeyBinding> a = {{"ch:1", "up", "Ctrl+Alt+KeyU"}, {"ch:1", "mute", "Ctrl+Alt+KeyM"}};
    const std::vector<app::HotkeyBinding> b = {{"ch:1", "down", "Ctrl+Alt+KeyU"}};
    for (int i = 0; i < 300; ++i) {
      keys.SetHotkeys(i % 2 ? a : b, i % 3);
      if (i % 7 == 0) {
        // Every seventh round the bindings are suspended and resumed while presses continue.
        keys.SuspendHotkeys(true);
        keys.SuspendHotkeys(false);
      }
      (void)keys.step();
      std::this_thread::sleep_for(1ms);
    }
    // Empty bindings must unregister every combination. This is checked while the presser still
    // runs.
    keys.SetHotkeys({}, 1);
    EXPECT_EQ(desk.live(), 0u);
    // The jthreads stop and are joined at the end of this block, before keys is destroyed.
    done = true;
  }
  // At least one press reached the engine and changed the channel.
  EXPECT_GT(engine.updates, 0);
}

}  // namespace
