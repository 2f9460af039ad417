/*
 * Checks sleepFor on the fake and the system clock. FakeClock moves only when advance is called,
 * waking each sleeper whose deadline has passed. waitForSleepers lets the test wait until the
 * thread is asleep. sleepFor returns true after the full time and false when stopped.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/fake_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(FakeClock, SleeperWakesWhenTimeIsAdvancedPastItsDeadline) {
  base::FakeClock clk;
  const auto t0 = clk.now();
  std::atomic<int> woke{0};
  std::jthread t([&](std::stop_token st) {
    if (clk.sleepFor(3s, st)) woke = 1;
  });
  ASSERT_TRUE(clk.waitForSleepers(1, 2000ms));
  clk.advance(2s);
  // This real pause gives the sleeper time to wake wrongly after only 2 s of fake time.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woke.load(), 0);
  clk.advance(1s);
  t.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(clk.now() - t0, 3s);
}

TEST(Clock, StopInterruptsSleep) {
  base::FakeClock fake;
  for (base::Clock* c : {static_cast<base::Clock*>(&fake), &base::systemClock()}) {
    std::stop_source src;
    std::atomic<int> result{-1};
    std::thread t([&] { result = c->sleepFor(1h, src.get_token()); });
    std::this_thread::sleep_for(20ms);
    src.request_stop();
    t.join();
    EXPECT_EQ(result.load(), 0);
  }
  std::stop_source never;
  // A token that is never stopped lets the 1 ms sleep finish and return true.
  EXPECT_TRUE(base::systemClock().sleepFor(1ms, never.get_token()));
}

}  // namespace
