#include "base/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

// Two threads draw, four tasks wait, the rest are refused; a task that
// throws ends only itself; what is queued runs before the destructor ends.
TEST(WorkQueue, FixedThreadsBoundedQueue) {
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::mutex mu;
  std::set<std::thread::id> ran;
  std::atomic<int> started{0}, done{0};
  {
    base::WorkQueue q("test", 2, 4);
    auto task = [&] {
      ++started;
      go.wait();
      std::lock_guard l(mu);
      ran.insert(std::this_thread::get_id());
      ++done;
    };
    EXPECT_TRUE(q.TryRun(task));
    EXPECT_TRUE(q.TryRun(task));
    while (started < 2) std::this_thread::yield();  // both threads busy
    EXPECT_TRUE(q.TryRun([] { throw std::runtime_error("task fault"); }));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.TryRun(task));
    EXPECT_FALSE(q.TryRun(task)) << "a fifth task was let wait";
    release.set_value();
  }
  EXPECT_EQ(done, 5);
  EXPECT_EQ(ran.size(), 2u);
}

}  // namespace
