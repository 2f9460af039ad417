// Global hotkeys against the test display: key grabs of our own, keys
// pressed with xdotool (XTest), presses run through controlApply into a fake
// engine that notes when each one arrived.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/fake_control_engine.h"
#include "app/desktop/hotkeys.h"
#include "platform/desktop/x11_hotkeys.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using app::HotkeyStatus;

void mustRun(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

class Engine : public testsupport::FakeControlEngine {
 public:
  void applied(const app::ControlResult& r) override {
    FakeControlEngine::applied(r);
    std::lock_guard l(m);
    times.push_back(Clock::now());
  }
  std::vector<Clock::time_point> arrivals() {
    std::lock_guard l(m);
    return times;
  }
  bool waitFor(std::size_t n, std::chrono::milliseconds limit = 3000ms) {
    const auto end = Clock::now() + limit;
    while (arrivals().size() < n && Clock::now() < end) std::this_thread::sleep_for(5ms);
    return arrivals().size() >= n;
  }
  std::mutex m;
  std::vector<Clock::time_point> times;
};

class X11Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
    engine_.chans = {{1, "Mic", -10, false}};
    engine_.busList = {{0, "Out", 0, false}};
  }
  void TearDown() override { std::system("setxkbmap us >/dev/null 2>&1"); }
  desktop::X11Hotkeys system_;
  Engine engine_;
  app::Hotkeys keys_{system_, engine_, base::systemClock()};
};

TEST_F(X11Keys, MuteTogglesOncePerPressOnAnyLockAndLayout) {
  // The browser's physical key code, and the key xdotool presses for it
  // under the layout the case sets up.
  struct Case {
    const char* name;
    const char* keys;
    const char* before;
    const char* press;
    const char* after;
  } cases[] = {
      {"plain", "Ctrl+Alt+KeyM", "true", "ctrl+alt+m", "true"},
      {"NumLock on", "Ctrl+Alt+KeyM", "xdotool key Num_Lock", "ctrl+alt+m", "xdotool key Num_Lock"},
      {"Caps Lock on", "Ctrl+Shift+KeyM", "xdotool key Caps_Lock", "ctrl+shift+M", "xdotool key Caps_Lock"},
      // On a German layout the key labelled Y sits where KeyZ is.
      {"German layout", "Ctrl+Alt+KeyZ", "setxkbmap de", "ctrl+alt+y", "setxkbmap us"},
      {"numpad", "Ctrl+Alt+Numpad5", "xdotool key Num_Lock", "ctrl+alt+KP_5", "xdotool key Num_Lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.chans = {{1, "Mic", -10, false}};
    const std::size_t base = engine_.arrivals().size();
    mustRun(c.before);
    EXPECT_EQ(keys_.SetHotkeys({{"ch:1", "mute", c.keys}}, 1), (std::vector<HotkeyStatus>{{c.keys, true, ""}}));
    for (int i = 1; i <= 3; ++i) {
      mustRun(std::string("xdotool key --delay 30 ") + c.press);
      ASSERT_TRUE(engine_.waitFor(base + static_cast<std::size_t>(i))) << "press " << i;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(engine_.arrivals().size(), base + 3) << "one toggle per press";
    EXPECT_TRUE(engine_.channels()[0].mute);
    mustRun(c.after);
  }
}

// A held key steps at once, after 350 ms, then every 90 ms until it is let
// go, judged against the time the key was really held: a busy host makes
// the commands that press and release it slow, and the steps late.
TEST_F(X11Keys, HeldUpStepsOnTheSchedule) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  engine_.step = 0.5;
  // (The window manager holds Ctrl+Alt+arrows.)
  EXPECT_EQ(keys_.SetHotkeys({{"bus:0", "up", "Ctrl+Alt+KeyI"}}, 0.5)[0], (HotkeyStatus{"Ctrl+Alt+KeyI", true, ""}));
  mustRun("xdotool keydown ctrl+alt+i");
  ASSERT_TRUE(engine_.waitFor(1));
  std::this_thread::sleep_for(1s);
  const auto letGo = Clock::now();
  mustRun("xdotool keyup ctrl+alt+i");
  const auto released = Clock::now();
  // Long enough for two more steps, had the release been missed.
  std::this_thread::sleep_for(200ms);
  const auto at = engine_.arrivals();
  const auto since = [&](Clock::time_point t) { return duration_cast<milliseconds>(t - at[0]).count(); };
  const auto due = [](std::size_t i) { return i == 0 ? 0L : 350L + 90L * static_cast<long>(i - 1); };
  std::size_t surelyHeld = 0;
  while (due(surelyHeld) < since(letGo)) ++surelyHeld;
  ASSERT_GE(at.size(), surelyHeld) << "every step due while the key was held came";
  // The server's own auto-repeat is not seen: only the 350/90 ms schedule,
  // never early, late by no more than a busy host's wake-up, and none after
  // the key was let go.
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_GE(since(at[i]), due(i) - 5) << "step " << i;
    EXPECT_LE(since(at[i]), due(i) + 60) << "step " << i;
    EXPECT_LE(duration_cast<milliseconds>(at[i] - released).count(), 100) << "step " << i << " after the release";
  }
  EXPECT_DOUBLE_EQ(engine_.buses()[0].faderDB, 0.5 * static_cast<double>(at.size()));
}

// A combination another client holds is "taken"; when only one of its
// Lock/NumLock variants is held, the variants already grabbed are let go.
TEST_F(X11Keys, TakenCombinationRollsBack) {
  desktop::X11Hotkeys other;
  EXPECT_TRUE(app::Hotkeys(other, engine_, base::systemClock())
                  .SetHotkeys({{"ch:1", "mute", "Ctrl+Alt+KeyT"}}, 1)[0]
                  .ok);
  app::Hotkeys holder(other, engine_, base::systemClock());
  ASSERT_TRUE(holder.SetHotkeys({{"ch:1", "mute", "Ctrl+Alt+KeyT"}}, 1)[0].ok);
  EXPECT_EQ(keys_.SetHotkeys({{"ch:1", "mute", "Ctrl+Alt+KeyT"}}, 1)[0].error, "taken");

  // A raw client holds only Ctrl+Alt+Lock+KeyU.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const int kU = 30;  // evdev keycode of the U key
  const std::uint16_t ctrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  auto grab = [&](std::uint16_t mods) {
    xcb_generic_error_t* e = xcb_request_check(
        c, xcb_grab_key_checked(c, 1, root, mods, kU, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool ok = !e;
    free(e);
    return ok;
  };
  ASSERT_TRUE(grab(ctrlAlt | XCB_MOD_MASK_LOCK));
  EXPECT_EQ(keys_.SetHotkeys({{"ch:1", "mute", "Ctrl+Alt+KeyU"}}, 1)[0].error, "taken");
  EXPECT_TRUE(grab(ctrlAlt)) << "our grab of the plain variant was rolled back";
  xcb_disconnect(c);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(keys_.SetHotkeys({{"ch:1", "mute", "Ctrl+Alt+KeyU"}}, 1)[0].ok) << "free again";
}

TEST_F(X11Keys, SuspendedKeysReachOtherPrograms) {
  ASSERT_TRUE(keys_.SetHotkeys({{"ch:1", "mute", "Ctrl+Alt+KeyK"}}, 1)[0].ok);
  keys_.SuspendHotkeys(true);
  desktop::X11Hotkeys other;
  app::Hotkeys recorder(other, engine_, base::systemClock());
  EXPECT_TRUE(recorder.SetHotkeys({{"ch:1", "mute", "Ctrl+Alt+KeyK"}}, 1)[0].ok) << "no grab of ours is left";
  recorder.SetHotkeys({}, 1);
  EXPECT_TRUE(keys_.SuspendHotkeys(false)[0].ok);
  mustRun("xdotool key ctrl+alt+k");
  EXPECT_TRUE(engine_.waitFor(1));
}

}  // namespace
