// A fixed number of threads working through a bounded queue: work that is
// costly and may be asked for by anyone on the network (drawing images)
// runs here, so a flood of requests neither starts threads without end nor
// takes the processor from the mixer. A task beyond the bound is refused,
// and the caller answers "busy".
//
// Threads: TryRun from any thread; tasks run on the queue's threads (role
// Control), one at a time each. A task that throws ends only itself and is
// logged. The destructor runs what is queued, then joins the threads; it
// must not run on one of them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base {

class WorkQueue {
 public:
  // `name` tags the log lines of failed tasks.
  WorkQueue(std::string name, int threads, std::size_t maxWaiting);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // False (task dropped) when maxWaiting tasks already wait.
  bool TryRun(std::function<void()> task);

 private:
  void worker();

  const std::string name_;
  const std::size_t maxWaiting_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> waiting_;  // guarded by mu_
  bool closing_ = false;                       // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace base
