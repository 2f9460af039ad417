// Hotkey bindings over a fake desktop: statuses, suspension, and the press
// tasks (one toggle per press, repeat while held) in fake time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/fake_control_engine.h"
#include "app/fake_hotkey_system.h"
#include "app/desktop/hotkeys.h"
#include "base/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using app::HotkeyBinding;
using testsupport::FakeDesktop;
using app::HotkeyStatus;

// Fake time that also tells how long its sleeper asked to sleep.
class StepClock : public base::Clock {
 public:
  time_point now() const override { return fake.now(); }
  bool sleepFor(duration d, std::stop_token stop) override {
    {
      std::lock_guard l(mu_);
      wake_ = fake.now() + d;
    }
    return fake.sleepFor(d, stop);
  }
  // The sleeper's wake-up time, once one sleeps.
  time_point wake() {
    EXPECT_TRUE(fake.waitForSleepers(1, std::chrono::seconds(2)));
    std::lock_guard l(mu_);
    return wake_;
  }
  base::FakeClock fake;

 private:
  std::mutex mu_;
  time_point wake_{};
};

// The fake engine, reading the step from the hotkeys as the real one does.
class Engine : public testsupport::FakeControlEngine {
 public:
  app::Hotkeys* keys = nullptr;
  double hotkeyStep() const override { return keys->step(); }
  std::size_t applied() {
    std::lock_guard l(m);
    return times.size();
  }
  void applied(const app::ControlResult& r) override {
    FakeControlEngine::applied(r);
    std::lock_guard l(m);
    times.push_back(clock->now());
  }
  base::Clock* clock = nullptr;
  std::mutex m;
  std::vector<base::Clock::time_point> times;
};

struct Rig {
  FakeDesktop desk;
  StepClock clock;
  Engine engine;
  app::Hotkeys keys{desk, engine, clock};
  Rig() {
    engine.keys = &keys;
    engine.clock = &clock;
    engine.chans = {{1, "Mic", -10, false}};
    engine.busList = {{0, "Out", 0, false}};
  }
  // Waits (real time) until n applications reached the engine.
  bool waitApplied(std::size_t n) {
    for (int i = 0; i < 500 && engine.applied() < n; ++i) std::this_thread::sleep_for(2ms);
    return engine.applied() >= n;
  }
};

TEST(HotkeyCombo, Parsing) {
  struct Case {
    const char* keys;
    bool ok;
    app::KeyCombo want;
  } cases[] = {
      {"Ctrl+Alt+KeyM", true, {true, true, false, false, "KeyM"}},
      {" Shift+Meta+Ctrl+F1 ", true, {true, false, true, true, "F1"}},
      {"Ctrl+Ctrl+KeyA", true, {true, false, false, false, "KeyA"}},
      {"KeyM", false, {}},
      {"Ctrl+", false, {}},
      {"ctrl+KeyM", false, {}},
      {"Ctrl+Win+KeyM", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto r = app::parseKeyCombo(c.keys);
    EXPECT_EQ(r.ok(), c.ok) << c.keys;
    if (r.ok() && c.ok) {
      EXPECT_EQ(*r, c.want) << c.keys;
    }
    if (!r.ok()) {
      EXPECT_EQ(r.error().text, "invalid") << c.keys;
    }
  }
}

TEST(Hotkeys, StatusPerBinding) {
  Rig r;
  r.desk.taken = {"KeyT"};
  const std::vector<HotkeyBinding> b = {
      {"ch:1", "mute", "Ctrl+Alt+KeyM"}, {"bus:0", "up", "Ctrl+Alt+KeyM"},  {"bus:0", "down", "Alt+Ctrl+KeyM"},
      {"ch:1", "up", "Shift+KeyM"},      {"ch:1", "up", "Meta+KeyM"},       {"ch:1", "up", "KeyM"},
      {"ch:1", "up", "Ctrl+"},           {"ch:1", "up", ""},                {"ch:1", "up", "ctrl+KeyM"},
      {"ch:1", "up", "Ctrl+Alt+F12"},    {"ch:1", "up", "Ctrl+Alt+Enter"},  {"ch:1", "up", "Ctrl+Alt+KeyT"},
  };
  const std::vector<HotkeyStatus> want = {
      {"Ctrl+Alt+KeyM", true, ""},          {"Ctrl+Alt+KeyM", false, "duplicate"},
      {"Alt+Ctrl+KeyM", true, ""},          {"Shift+KeyM", false, "invalid"},
      {"Meta+KeyM", false, "invalid"},      {"KeyM", false, "invalid"},
      {"Ctrl+", false, "invalid"},          {"", false, "empty"},
      {"ctrl+KeyM", false, "invalid"},      {"Ctrl+Alt+F12", false, "unsupported"},
      {"Ctrl+Alt+Enter", false, "unsupported"}, {"Ctrl+Alt+KeyT", false, "taken"},
  };
  EXPECT_EQ(r.keys.SetHotkeys(b, 2), want);
  EXPECT_EQ(r.desk.live(), 2u);
  // The JSON of a status: keys, ok, error in this order; error left out when empty.
  EXPECT_EQ(nlohmann::ordered_json(want[0]).dump(), R"({"keys":"Ctrl+Alt+KeyM","ok":true})");
  EXPECT_EQ(nlohmann::ordered_json(want[1]).dump(), R"({"keys":"Ctrl+Alt+KeyM","ok":false,"error":"duplicate"})");
  EXPECT_EQ(nlohmann::ordered_json(want).get<std::vector<HotkeyStatus>>(), want);
  // A new list replaces every registration.
  EXPECT_EQ(r.keys.SetHotkeys({}, 0), std::vector<HotkeyStatus>{});
  EXPECT_EQ(r.desk.live(), 0u);
}

TEST(Hotkeys, DesktopLimitationIsTheStatus) {
  Rig r;
  r.desk.limit = "wayland";
  auto st = r.keys.SetHotkeys({{"ch:1", "mute", "Ctrl+Alt+KeyM"}}, 1);
  EXPECT_EQ(st, (std::vector<HotkeyStatus>{{"Ctrl+Alt+KeyM", false, "wayland"}}));
  EXPECT_EQ(r.desk.live(), 1u) << "the grab is kept: it works while X11 windows have the focus";
}

TEST(Hotkeys, SuspendRemovesAndRestores) {
  Rig r;
  const std::vector<HotkeyBinding> b = {{"ch:1", "mute", "Ctrl+Alt+KeyM"}, {"ch:1", "up", "Shift+KeyM"}};
  const auto before = r.keys.SetHotkeys(b, 1);
  EXPECT_EQ(r.keys.SuspendHotkeys(true), before) << "statuses are kept while suspended";
  EXPECT_EQ(r.keys.SuspendHotkeys(true), before);
  EXPECT_EQ(r.desk.unregisters, 1) << "a second suspension unregisters nothing";
  EXPECT_EQ(r.desk.live(), 0u);
  // Bindings received while suspended answer "suspended" and wait.
  EXPECT_EQ(r.keys.SetHotkeys(b, 1), (std::vector<HotkeyStatus>{{"Ctrl+Alt+KeyM", false, "suspended"},
                                                                 {"Shift+KeyM", false, "suspended"}}));
  EXPECT_EQ(r.desk.live(), 0u);
  EXPECT_EQ(r.keys.SuspendHotkeys(false), before);
  EXPECT_EQ(r.desk.live(), 1u);
  // The page's start sequence unsuspends after a reload during recording;
  // unsuspending what is not suspended changes nothing.
  const int regs = r.desk.registers;
  EXPECT_EQ(r.keys.SuspendHotkeys(false), before);
  EXPECT_EQ(r.desk.registers, regs);
}

TEST(Hotkeys, StepForUpAndDown) {
  struct Case {
    double stored, used;
  } cases[] = {{0, 1}, {-3, 1}, {0.5, 0.5}, {6, 6}};
  for (const auto& c : cases) {
    Rig r;
    r.keys.SetHotkeys({}, c.stored);
    EXPECT_EQ(r.keys.step(), c.used) << c.stored;
  }
}

TEST(Hotkeys, MuteTogglesOncePerPress) {
  Rig r;
  r.keys.SetHotkeys({{"ch:1", "mute", "Ctrl+Alt+KeyM"}}, 1);
  for (int i = 1; i <= 3; ++i) {
    r.desk.press("KeyM");
    ASSERT_TRUE(r.waitApplied(static_cast<std::size_t>(i)));
    r.desk.release("KeyM");
  }
  EXPECT_TRUE(r.engine.channels()[0].mute) << "three toggles";
  // A press reported again before the release (no release seen) toggles too.
  r.desk.press("KeyM");
  r.desk.press("KeyM");
  ASSERT_TRUE(r.waitApplied(5));
  EXPECT_TRUE(r.engine.channels()[0].mute);
  EXPECT_EQ(r.engine.events[0].second, (nlohmann::json{{"kind", "ch"}, {"id", 1}, {"faderDB", -10.0}, {"mute", true}}));
}

TEST(Hotkeys, HeldDownRepeatsOnTheSchedule) {
  Rig r;
  r.keys.SetHotkeys({{"ch:1", "down", "Ctrl+Alt+ArrowDown"}}, 0);
  const auto t0 = r.clock.now();
  r.desk.press("ArrowDown");
  ASSERT_TRUE(r.waitApplied(1));
  // Pressed again while held (a repeat that got through): ignored.
  r.desk.press("ArrowDown");
  // Wake the press task whenever it asks, until the key is let go at 1 s.
  const auto releaseAt = t0 + 1s;
  for (;;) {
    const std::size_t before = r.engine.applied();
    const auto wake = r.clock.wake();
    if (wake > releaseAt) {
      r.clock.fake.advance(releaseAt - r.clock.now());
      r.desk.release("ArrowDown");
      r.clock.fake.advance(wake - releaseAt);
      break;
    }
    r.clock.fake.advance(wake - r.clock.now());
    ASSERT_TRUE(r.waitApplied(before + 1));
  }
  std::this_thread::sleep_for(20ms);
  std::vector<long> at;
  {
    std::lock_guard l(r.engine.m);
    for (auto t : r.engine.times)
      at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
  }
  EXPECT_EQ(at, (std::vector<long>{0, 350, 440, 530, 620, 710, 800, 890, 980}));
  EXPECT_DOUBLE_EQ(r.engine.channels()[0].faderDB, -19) << "nine steps of 1 dB (step 0 counts as 1)";
}

TEST(Hotkeys, PressTaskOutlivesItsBindings) {
  Rig r;
  r.keys.SetHotkeys({{"bus:0", "up", "Ctrl+Alt+ArrowUp"}}, 1);
  r.desk.press("ArrowUp");
  ASSERT_TRUE(r.waitApplied(1));
  // Replacing the bindings while the key is held ends the repetition; the
  // press task still uses its entry safely.
  r.keys.SetHotkeys({}, 1);
  const auto wake = r.clock.wake();
  r.clock.fake.advance(wake - r.clock.now());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.engine.applied(), 1u) << "the held flag was cleared by unregistering";
}

}  // namespace
