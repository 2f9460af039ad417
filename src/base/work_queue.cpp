/*
 * Fixed worker threads take tasks in order from a shared deque under mu_; TryRun queues a task and
 * wakes one of them.
 */
#include "base/work_queue.h"

#include "base/guarded.h"
#include "base/rt.h"

namespace base {

WorkQueue::WorkQueue(std::string name, int threads, std::size_t maxWaiting)
    : name_(std::move(name)), maxWaiting_(maxWaiting) {
  // Threads start in the constructor body, after every member they use exists, and one is made
  // even for a count of zero.
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { worker(); });
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard l(mu_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkQueue::TryRun(std::function<void()> task) {
  {
    std::lock_guard l(mu_);
    if (closing_ || waiting_.size() >= maxWaiting_) return false;
    waiting_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void WorkQueue::worker() {
  setThreadRole(ThreadRole::Control);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock l(mu_);
      wake_.wait(l, [&] { return closing_ || !waiting_.empty(); });
      // A worker returns only when closing and the queue is empty, so tasks already queued still
      // run before the destructor's join completes.
      if (waiting_.empty()) return;
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    runGuarded(name_, task);
  }
}

}  // namespace base
