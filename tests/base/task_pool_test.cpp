#include "base/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(TaskPool, AWaitingTaskHoldsUpNothing) {
  base::TaskPool pool;
  std::promise<void> released;
  auto gate = released.get_future().share();
  std::atomic<bool> firstSawGate{false};
  pool.Run([&] { firstSawGate = gate.wait_for(5s) == std::future_status::ready; });
  pool.Run([&] { released.set_value(); });
  pool.Drain();
  EXPECT_TRUE(firstSawGate);
}

// Quitting waits for running tasks only so long: a bounded drain answers
// false at its limit while a task goes on, and true once none runs.
TEST(TaskPool, ABoundedDrainGivesUpOnATaskThatGoesOn) {
  base::TaskPool pool;
  std::promise<void> released;
  auto gate = released.get_future().share();
  pool.Run([gate] { gate.wait(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool.Drain(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  released.set_value();
  EXPECT_TRUE(pool.Drain(5s));
  EXPECT_TRUE(pool.Drain(0ms));
}

TEST(TaskPool, IdleThreadsAreReusedThenEnd) {
  base::TaskPool pool(200ms);
  for (int i = 0; i < 5; ++i) {
    pool.Run([] {});
    pool.Drain();
    std::this_thread::sleep_for(5ms);  // the thread is idle again
  }
  EXPECT_EQ(pool.threads(), 1);
  for (int i = 0; i < 100 && pool.threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 0);
}

TEST(TaskPool, AThrowingTaskEndsOnlyItself) {
  base::TaskPool pool;
  std::atomic<int> ran{0};
  pool.Run([] { throw 1; });
  pool.Run([&] { ++ran; });
  pool.Drain();
  pool.Run([&] { ++ran; });
  pool.Drain();
  EXPECT_EQ(ran, 2);
}

// Tasks handed in from many threads while idle threads come and go; the
// destructor waits for all of them.
TEST(TaskPoolRace, EveryTaskRunsOnce) {
  std::atomic<int> ran{0};
  {
    base::TaskPool pool(1ms);
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
      callers.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          pool.Run([&] { ran.fetch_add(1, std::memory_order_relaxed); });
          if (i % 50 == 0) std::this_thread::sleep_for(2ms);
        }
      });
    for (auto& c : callers) c.join();
  }
  EXPECT_EQ(ran.load(), 2000);
}

}  // namespace
