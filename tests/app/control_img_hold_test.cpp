#include "app/control/control_img_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  app::PeakHold::Clock fn() {
    return [this] { return t; };
  }
};

// A step from −60 to −6 dB and straight back: held 1.5 s, then falling at
// 20 dB/s from the peak, whatever the polling rate.
TEST(PeakHold, HoldsThenFallsFromThePeakWhateverThePollRate) {
  for (auto poll : {10ms, 50ms, 250ms, 700ms}) {
    FakeClock clock;
    app::PeakHold hold(clock.fn());
    EXPECT_EQ(hold.holdFor("ch:1", -60), -60);
    EXPECT_EQ(hold.holdFor("ch:1", -6), -6);
    const auto peak = clock.t;
    for (auto e = poll; e < 5s; e += poll) {
      clock.t = peak + e;
      const double secs = std::chrono::duration<double>(e).count();
      const double want = secs <= 1.5 ? -6 : std::max(-6 - 20 * (secs - 1.5), -60.0);
      EXPECT_NEAR(hold.holdFor("ch:1", -60), want, 1e-9) << "poll " << poll.count() << " ms at " << secs;
    }
    clock.t = peak + 2s;  // the entry settled at −60 after 4.2 s, so a new −50 is its own peak
    EXPECT_EQ(hold.holdFor("ch:1", -50), -50);
  }
  FakeClock clock;
  app::PeakHold hold(clock.fn());
  hold.holdFor("bus:1", -6);
  clock.t += 2s;
  EXPECT_NEAR(hold.holdFor("bus:1", -60), -16, 1e-9);
  clock.t += 2200ms;
  EXPECT_NEAR(hold.holdFor("bus:1", -60), -60, 1e-9);
}

TEST(PeakHold, KeysAreSeparateAndHigherLevelsTakeOver) {
  FakeClock clock;
  app::PeakHold hold(clock.fn());
  EXPECT_EQ(hold.holdFor("ch:1", -10), -10);
  EXPECT_EQ(hold.holdFor("bus:01", -30), -30);
  EXPECT_EQ(hold.holdFor("bus:1", -40), -40);  // the id text is the key, unchanged
  clock.t += 1s;
  EXPECT_EQ(hold.holdFor("ch:1", -20), -10);
  EXPECT_EQ(hold.holdFor("ch:1", -5), -5);   // a higher level restarts the hold
  clock.t += 1400ms;
  EXPECT_EQ(hold.holdFor("ch:1", -50), -5);
  EXPECT_EQ(hold.holdFor("bus:01", -50), -30 - 20 * 0.9);
}

// A muted source reads −120: its held peak falls from the last held value.
TEST(PeakHold, MutedSourceFallsFromTheHeldPeak) {
  FakeClock clock;
  app::PeakHold hold(clock.fn());
  hold.holdFor("ch:3", -12);
  clock.t += 1s;
  EXPECT_EQ(hold.holdFor("ch:3", -120), -12);
  clock.t += 1500ms;
  EXPECT_NEAR(hold.holdFor("ch:3", -120), -32, 1e-9);
}

TEST(PeakHold, LevelsThatAreNotFiniteCountAsSilence) {
  FakeClock clock;
  app::PeakHold hold(clock.fn());
  EXPECT_EQ(hold.holdFor("ch:1", NAN), -120);
  EXPECT_EQ(hold.holdFor("ch:1", -30), -30);
  clock.t += 1s;
  EXPECT_EQ(hold.holdFor("ch:1", NAN), -30);
}

// Requests of many keys at once: every answer lies between the level given
// and the highest level ever given for that key.
TEST(PeakHoldRace, ConcurrentRequests) {
  app::PeakHold hold;
  std::atomic<bool> bad{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const double level = -60 + (i * 7 + t) % 55;
        const double h = hold.holdFor("ch:" + std::to_string(i % 5), level);
        if (h < level || h > -6) bad = true;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_FALSE(bad);
}

}  // namespace
