// The watchdog's schedules in fake time, on an engine without devices (and
// for outputs, with device snapshots the test publishes).
#include "engine/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/loop_guard.h"
#include "engine/power.h"

namespace {

using namespace std::chrono_literals;
using engine::BusConfig;
using engine::ChannelConfig;

struct WatchdogTime : ::testing::Test {
  base::FakeClock clock;
  std::unique_ptr<engine::Engine> e = engine::NewEngine(nullptr);
  std::unique_ptr<engine::Watchdog> w;
  engine::ringBuffer* ring = nullptr;
  base::Clock::time_point start;

  void SetUp() override {
    ChannelConfig c;
    c.deviceId = "none";  // the watchdog leaves it alone; its ring counts xruns
    c.busAssignments = {0};
    const auto id = *engine::AddChannel(*e, c);
    ring = e->channels.at(id)->rings[0].load();
    ring->primes = 1;  // as if its bus had read from it
    start = clock.now();
    w = std::make_unique<engine::Watchdog>(*e, clock);
  }
  double secs() const { return std::chrono::duration<double>(clock.now() - start).count(); }
  // Cycles every 2 s up to `until` seconds; `xruns` new drops before each.
  // Answers the times of the heals.
  std::vector<double> runUntil(double until, std::int64_t xruns) {
    std::vector<double> heals;
    while (secs() + 2 <= until) {
      clock.advance(2s);
      ring->Drops.fetch_add(xruns);
      const auto before = e->healsTotal.load();
      w->cycle();
      if (e->healsTotal.load() != before) heals.push_back(secs());
    }
    return heals;
  }
};

TEST_F(WatchdogTime, XrunHealsBackOff) {
  EXPECT_TRUE(runUntil(60, 30).empty()) << "30 new xruns a cycle never heal";
  start = clock.now();
  // 31 a cycle: the second such cycle heals; then 60, 120, 240 s apart.
  EXPECT_EQ(runUntil(440, 31), (std::vector<double>{4, 66, 188, 430}));
  EXPECT_EQ(ring->Drops.load(), 31 * 5) << "a heal zeroes the counters";
  EXPECT_TRUE(ring->reprime.load()) << "and the rings start from the newest audio";
  EXPECT_EQ(e->healsTotal.load(), 4);
}

TEST_F(WatchdogTime, QuietFiveMinutesRestoreTheShortBackOff) {
  EXPECT_EQ(runUntil(4, 31), (std::vector<double>{4}));
  EXPECT_TRUE(runUntil(310, 0).empty());
  // Back-off 30 s again: a burst heals at its second cycle.
  EXPECT_EQ(runUntil(320, 31), (std::vector<double>{314}));
}

TEST_F(WatchdogTime, OutputReturnsAfterThreeSecondsAndOpensAGraceWindow) {
  BusConfig b;
  b.deviceId = "speakers-id";
  (void)engine::SetBus(*e, b);
  auto publish = [&](bool listed) {
    auto d = std::make_shared<engine::LoopDevices>();
    d->outs.push_back({"other-id", "Other", true, false, 2});
    if (listed) d->outs.push_back({"speakers-id", "Speakers", false, false, 2});
    d->at = clock.now();
    engine::publishLoopDevices(*e, d);
  };
  auto step = [&](bool listed, std::int64_t xruns) {
    clock.advance(2s);
    publish(listed);
    ring->Drops.fetch_add(xruns);
    const auto before = e->healsTotal.load();
    w->cycle();
    return e->healsTotal.load() != before;
  };
  // A first heal, so that the ordinary back-off would hold the next one off.
  EXPECT_FALSE(step(true, 31));
  EXPECT_TRUE(step(true, 31));
  EXPECT_FALSE(step(false, 0));  // unplugged
  e->busUp[0].store(true);
  EXPECT_FALSE(step(false, 0));
  EXPECT_FALSE(e->busUp[0].load()) << "a missing output is closed";
  EXPECT_EQ(e->buses[0]->level.load(), -120);
  // Listed again at 10 s, accepted at 14 s (the first cycle 3 s later):
  // bursts heal once more than 6 s after that (22 s), though the ordinary
  // back-off would hold them off until 34 s.
  std::vector<bool> healed;
  for (int i = 0; i < 8; ++i) healed.push_back(step(true, 31));
  EXPECT_EQ(healed, (std::vector<bool>{false, false, false, false, false, false, true, false}));
}

struct Eco : WatchdogTime {
  std::vector<std::int64_t> ids;
  void SetUp() override {
    WatchdogTime::SetUp();
    for (int i = 0; i < 2; ++i) {
      ChannelConfig c;
      c.deviceId = "none";
      ids.push_back(*engine::AddChannel(*e, c));
    }
    BusConfig loud, quiet;
    loud.index = 0;
    loud.deviceId = quiet.deviceId = "none";
    quiet.index = 1;
    quiet.mute = true;
    (void)engine::SetBus(*e, loud);
    (void)engine::SetBus(*e, quiet);
    (void)engine::SetCue(*e, {});  // a cue without device still mutes
    e->cue->level.store(-20);
    setLevels(-60);
  }
  void setLevels(double dB) {
    for (auto& [id, ch] : e->channels) ch->level.store(dB);
  }
  bool suspended() { return engine::PowerState(*e).suspended; }
};

TEST_F(Eco, SuspendsAfterAQuietMinuteAndWakesOnSignal) {
  engine::SetPowerMode(*e, engine::PowerMode::Eco);
  runUntil(60, 0);
  EXPECT_FALSE(suspended()) << "60 s quiet is not more than 60 s";
  runUntil(62, 0);
  EXPECT_TRUE(suspended());
  EXPECT_TRUE(e->buses[0]->muted.load());
  EXPECT_EQ(e->buses[0]->level.load(), -120);
  EXPECT_TRUE(e->cue->muted.load());
  EXPECT_EQ(e->cue->level.load(), -120);
  e->channels.at(ids[1])->level.store(-54.9);
  runUntil(64, 0);
  EXPECT_FALSE(suspended());
  EXPECT_FALSE(e->buses[0]->muted.load());
  EXPECT_FALSE(e->cue->muted.load());
  EXPECT_TRUE(e->buses[1]->muted.load()) << "a bus's own mute stays";
}

TEST_F(Eco, QuietTimeInNormalModeCountsWhenEcoStarts) {
  runUntil(120, 0);
  EXPECT_FALSE(suspended());
  engine::SetPowerMode(*e, engine::PowerMode::Eco);
  runUntil(122, 0);
  EXPECT_TRUE(suspended());
  // A level exactly at the wake level is not above it.
  setLevels(engine::WakeThreshold(*e));
  runUntil(124, 0);
  EXPECT_TRUE(suspended());
  // Leaving eco mode resumes at once, each output with its own mute.
  engine::CueConfig mutedCue;
  mutedCue.mute = true;
  (void)engine::SetCue(*e, mutedCue);
  engine::SetPowerMode(*e, engine::PowerMode::Normal);
  EXPECT_FALSE(suspended());
  EXPECT_FALSE(e->buses[0]->muted.load());
  EXPECT_TRUE(e->buses[1]->muted.load());
  EXPECT_TRUE(e->cue->muted.load());
  // A bus changed while suspended keeps quiet until the resume.
  engine::SetPowerMode(*e, engine::PowerMode::Eco);
  engine::suspendPlayback(*e);
  BusConfig loud;
  loud.deviceId = "none";
  (void)engine::SetBus(*e, loud);
  EXPECT_TRUE(e->buses[0]->muted.load());
}

TEST(WatchdogTask, StartsRunsEveryTwoSecondsAndStops) {
  base::FakeClock clock;
  auto e = engine::NewEngine(nullptr);
  const auto start = clock.now();
  auto stop = engine::StartWatchdog(*e, clock);
  engine::SetPowerMode(*e, engine::PowerMode::Eco);
  // No channel is loud: suspended by the first cycle after 60 s.
  for (int i = 0; i < 2000 && !engine::PowerState(*e).suspended; ++i) {
    if (clock.sleepers() == 1) clock.advance(2s);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(engine::PowerState(*e).suspended);
  EXPECT_GT(clock.now() - start, 60s);
  stop();
  EXPECT_EQ(clock.sleepers(), 0);
}

}  // namespace
