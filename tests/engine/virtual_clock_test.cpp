// The virtual clock of a device-less bus: what it owes at a moment, the
// stall rule, and that it runs only while network audio is on.
#include "engine/virtual_clock.h"

#include <gtest/gtest.h>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_switch.h"
#include "netaudio/net_rig.h"

namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, FramesDueAreExact) {
  struct Case {
    std::int64_t ns, rate, want;
  };
  const std::vector<Case> cases = {
      {5'000'000, 48000, 240},
      {10'000'000, 96000, 960},
      {1'000'000'000, 44100, 44100},
      {3'600'000'000'000, 48000, 172'800'000},  // an hour: no rounding creeps in
      {20'833, 48000, 0},                       // just under one frame
      {20'834, 48000, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::framesDue(c.ns, c.rate), c.want) << c.ns;
}

TEST(VirtualClock, AStallMakesUpOnlyTheLastBlock) {
  struct Case {
    const char* name;
    std::int64_t rendered, due, wantPending, wantRendered;
  };
  const std::vector<Case> cases = {
      {"a tick", 0, 240, 240, 0},
      {"backlog at the limit", 1000, 9192, 8192, 1000},
      {"frozen for 10 s", 1000, 1000 + 480000, 1024, 1000 + 480000 - 1024},
      {"nothing due", 5000, 5000, 0, 5000},
  };
  for (const auto& c : cases) {
    engine::clockDebt d{c.rendered};
    EXPECT_EQ(d.pending(c.due), c.wantPending) << c.name;
    EXPECT_EQ(d.rendered, c.wantRendered) << c.name;
  }
}

// A device-less bus with browser output renders only while network audio
// is on; switching off stops it, twice changes nothing.
TEST(VirtualClock, RunsOnlyWhileNetworkAudioIsOn) {
  auto e = engine::NewEngine(nullptr);
  engine::BusConfig b;
  b.index = 3;
  b.deviceId = "none";
  b.webOut = true;
  ASSERT_TRUE(engine::SetBus(*e, b));
  EXPECT_EQ(e->buses[3]->vclock, nullptr);
  EXPECT_FALSE(e->busUp[3].load());

  engine::SetNetEnabled(*e, true);
  ASSERT_NE(e->buses[3]->vclock, nullptr);
  EXPECT_TRUE(e->busUp[3].load());
  const auto* clock = e->buses[3]->vclock.get();
  ASSERT_TRUE(netrig::waitFor([&] { return clock->rendered() >= 2048; }, 5s));
  engine::SetNetEnabled(*e, true);  // again: the same clock keeps running
  EXPECT_EQ(e->buses[3]->vclock.get(), clock);

  // A bus without network or browser output gets no clock.
  b.webOut = false;
  ASSERT_TRUE(engine::SetBus(*e, b));
  EXPECT_EQ(e->buses[3]->vclock, nullptr);
  b.webOut = true;
  ASSERT_TRUE(engine::SetBus(*e, b));
  EXPECT_NE(e->buses[3]->vclock, nullptr);

  engine::SetNetEnabled(*e, false);
  EXPECT_EQ(e->buses[3]->vclock, nullptr);
  engine::SetNetEnabled(*e, false);
  EXPECT_EQ(e->buses[3]->vclock, nullptr);
}

}  // namespace
