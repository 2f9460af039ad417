/*
 * Tests the remote-control path that moves mixer faders and mutes. Target text such as "ch:3" or
 * "bus:2" is parsed, and an action with a value and step gives a new fader and mute. controlApply
 * then applies that to an engine and tells the page. The engine is a fake that records its strips,
 * an update count and the events sent, so tests check both the change and the notice. Failures
 * must leave strips, updates and events untouched, and concurrent calls must not lose steps.
 */
#include "app/control/control_apply.h"

#include "fake_control_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

// An id is an optional single sign followed by decimal digits only. A leading space, a second
// sign, trailing text, an extra colon or an out-of-range number is refused, and the message quotes
// the id text. An unknown or missing kind is refused with the whole target quoted.
TEST(ControlTarget, Parses) {
  const struct {
    const char* text;
    const char* kind;
    int id;
    const char* error;
  } cases[] = {
      {"ch:3", "ch", 3, nullptr},
      {"bus:0", "bus", 0, nullptr},
      {"bus:15", "bus", 15, nullptr},
      {"ch:-1", "ch", -1, nullptr},
      {"ch:+4", "ch", 4, nullptr},
      {"ch:+-4", nullptr, 0, "bad target id \"+-4\""},
      {"ch:++4", nullptr, 0, "bad target id \"++4\""},
      {"ch:4x", nullptr, 0, "bad target id \"4x\""},
      {"bus:x", nullptr, 0, "bad target id \"x\""},
      {"bus:", nullptr, 0, "bad target id \"\""},
      {"ch:1:2", nullptr, 0, "bad target id \"1:2\""},
      {"ch: 1", nullptr, 0, "bad target id \" 1\""},
      {"ch:99999999999", nullptr, 0, "bad target id \"99999999999\""},
      {"chan:1", nullptr, 0, "unknown target \"chan:1\""},
      {"ch", nullptr, 0, "unknown target \"ch\""},
      {"", nullptr, 0, "unknown target \"\""},
  };
  for (const auto& c : cases) {
    auto r = app::parseControlTarget(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text, c.error);
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->kind, c.kind);
      EXPECT_EQ(r->id, c.id);
    }
  }
}

// Faders are held to -60..+6 dB. NaN maps to 0 dB and +infinity to the +6 limit, while values
// inside pass unchanged.
TEST(ControlTarget, ClampFader) {
  EXPECT_EQ(app::clampFader(NAN), 0);
  EXPECT_EQ(app::clampFader(12), 6);
  EXPECT_EQ(app::clampFader(-61), -60);
  EXPECT_EQ(app::clampFader(-3.3), -3.3);
  EXPECT_EQ(app::clampFader(INFINITY), 6);
}

// "up" and "down" move by the value when it is finite and above 0, otherwise by the step. A step
// of 0 or less, or an infinite one, counts as 1. The sum is rounded to a 0.5 dB grid, halves away
// from zero, then clamped. A non-finite current fader counts as 0 dB. The mute actions leave the
// fader as it was.
TEST(ControlTarget, NewFaderMute) {
  const double inf = INFINITY;
  const struct {
    double fader;
    bool mute;
    const char* action;
    double value, step;
    double wantFader;
    bool wantMute;
  } cases[] = {
      {-10.3, false, "up", 0, 1.5, -9, false},      // −8.8 × 2 = −17.6 → −18
      {-0.25, false, "up", 0, 0.5, 0.5, false},     // 0.25 × 2 = 0.5 → 1 (away from zero)
      {-0.75, false, "up", 0, 0.5, -0.5, false},    // −0.25 × 2 = −0.5 → −1
      {5.8, false, "up", 0, 1, 6, false},
      {-59.9, true, "down", 0, 1, -60, true},
      {-10, false, "down", 3, 1, -13, false},
      {-10, false, "up", -3, 2, -8, false},         // a value not above 0 uses the step
      {-10, false, "up", 0, 0, -9, false},          // a step of 0 becomes 1
      {-10, false, "up", 0, -2, -9, false},
      {-10, false, "set", NAN, 1, 0, false},
      {-10, false, "set", 12, 1, 6, false},
      {-10, true, "set", -20.25, 1, -20.25, true},  // "set" is not put on the grid
      {-10, false, "set", inf, 1, 0, false},        // not finite: 0 dB
      {-10, false, "set", -inf, 1, 0, false},
      {-10, false, "up", inf, 1, -9, false},        // an infinite step value counts as none
      {inf, false, "down", 0, 1, -1, false},
      {-10, false, "up", 0, inf, -9, false},
      {-10, false, "mute", 0, 1, -10, true},
      {-10, true, "mute", 0, 1, -10, false},
      {-10, true, "mute_on", 0, 1, -10, true},
      {-10, false, "mute_on", 0, 1, -10, true},
      {-10, true, "mute_off", 0, 1, -10, false},
  };
  for (const auto& c : cases) {
    auto r = app::newFaderMute({c.fader, c.mute}, c.action, c.value, c.step);
    // Every known action succeeds; only an unknown action name fails.
    ASSERT_TRUE(r) << c.action;
    EXPECT_DOUBLE_EQ(r->faderDB, c.wantFader) << c.action << " from " << c.fader;
    EXPECT_EQ(r->mute, c.wantMute) << c.action << " from " << c.fader;
  }
  auto bad = app::newFaderMute({-10, false}, "louder", 0, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "unknown action \"louder\"");
}

// The fake starts with channels 1 and 7, the second muted, and buses 0 and 2, the second muted.
// Ids differ from positions, so lookups must go by id.
struct Mixer : testsupport::FakeControlEngine {
  Mixer() {
    chans = {{1, "Mic", -10, false}, {7, "Spotify", 0, true}};
    busList = {{0, "Speakers", -3, false}, {2, "Headset", -6, true}};
  }
};

// With step 1.5 and no value, -10 becomes -8.5. The page event's payload equals the result, and
// the result serialises in kind, id, faderDB, mute order.
TEST(ControlApply, ChangesTheStripAndTellsThePage) {
  Mixer e;
  e.step = 1.5;
  auto r = app::controlApply(e, "ch:1", "up", 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "ch");
  EXPECT_EQ(r->id, 1);
  EXPECT_EQ(r->faderDB, -8.5);
  EXPECT_FALSE(r->mute);
  EXPECT_EQ(e.chans[0].faderDB, -8.5);
  ASSERT_EQ(e.events.size(), 1u);
  EXPECT_EQ(e.events[0].first, "control:applied");
  EXPECT_EQ(e.events[0].second, (nlohmann::json{{"kind", "ch"}, {"id", 1}, {"faderDB", -8.5}, {"mute", false}}));
  EXPECT_EQ(nlohmann::ordered_json(*r).dump(), R"({"kind":"ch","id":1,"faderDB":-8.5,"mute":false})");

  // mute_off unmutes the bus and keeps its fader at -6.
  r = app::controlApply(e, "bus:2", "mute_off", 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "bus");
  EXPECT_EQ(r->id, 2);
  EXPECT_FALSE(e.busList[1].mute);
  EXPECT_EQ(e.busList[1].faderDB, -6);

  // Muting twice restores; mute_on on a muted strip still updates and tells.
  ASSERT_TRUE(app::controlApply(e, "ch:7", "mute", 0));
  ASSERT_TRUE(app::controlApply(e, "ch:7", "mute", 0));
  EXPECT_TRUE(e.chans[1].mute);
  const int before = e.updates;
  // Setting a mute that is already on still counts as an update and sends an event. That makes
  // five events in all: ch:1, bus:2, two toggles and this one.
  ASSERT_TRUE(app::controlApply(e, "ch:7", "mute_on", 0));
  EXPECT_EQ(e.updates, before + 1);
  EXPECT_EQ(e.events.size(), 5u);
}

// Each case builds a fresh Mixer, so one case's change cannot hide another's. "ch:1" exists, so
// the first case fails on readiness alone.
TEST(ControlApply, FailuresChangeNothingAndSendNoEvent) {
  const struct {
    bool ready;
    const char* target;
    const char* action;
    const char* error;
  } cases[] = {
      {false, "ch:1", "up", "engine not ready"},
      {true, "ch:9", "up", "channel 9 not found"},
      {true, "bus:5", "mute", "bus 5 not found"},
      {true, "ch:1", "louder", "unknown action \"louder\""},
      {true, "mixer:1", "up", "unknown target \"mixer:1\""},
      {true, "bus:x", "up", "bad target id \"x\""},
  };
  for (const auto& c : cases) {
    Mixer e;
    e.isReady = c.ready;
    auto r = app::controlApply(e, c.target, c.action, 0);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(e.updates, 0) << c.target;
    EXPECT_TRUE(e.events.empty()) << c.target;
    EXPECT_EQ(e.chans[0].faderDB, -10);
  }
}

// Rapid "up" presses from several threads: the control-apply lock makes each
// read-modify-write whole, so no step is lost.
TEST(ControlApplyRace, StepsAreNotLost) {
  // Four threads × 20 presses × 0.5 dB = +40 dB, taking -50 to -10. That stays inside the limits,
  // so clamping cannot mask a lost step, and 80 updates shows every call was applied.
  Mixer e;
  e.step = 0.5;
  e.chans[0].faderDB = -50;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      // An ASSERT failing inside a thread only returns from that lambda, not from the test.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(app::controlApply(e, "ch:1", "up", 0));
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(e.channels()[0].faderDB, -10);
  EXPECT_EQ(e.updates, 80);
}

}  // namespace
