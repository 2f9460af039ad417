// Runs every task at once on a thread of its own: an idle pool thread when
// there is one, else a new thread. Tasks never queue behind each other, so a
// task that waits for seconds holds up nothing else; reusing idle threads
// keeps the start-up cost off frequent short tasks. Threads idle for longer
// than the keep time end.
//
// Threads: Run from any thread; tasks run on pool threads (role Control).
// The destructor waits for running tasks and ends the idle threads; it must
// not run on a pool thread (nor while a task may still be running for good:
// a program that cannot wait ends without destroying its pool).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace base {

class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds keepIdle = std::chrono::seconds(30)) : keepIdle_(keepIdle) {}
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Run(std::function<void()> task);
  // Waits until no task is running.
  void Drain();
  // The same for at most `limit`; false when a task still runs.
  bool Drain(std::chrono::milliseconds limit);

  int threads() const;

 private:
  void worker(std::function<void()> first);

  const std::chrono::milliseconds keepIdle_;
  mutable std::mutex mu_;
  std::condition_variable wake_;  // idle threads wait here
  std::condition_variable done_;  // Drain and the destructor wait here
  std::deque<std::function<void()>> handed_;  // tasks given to idle threads
  int idle_ = 0;
  int running_ = 0;
  int threads_ = 0;
  bool closing_ = false;
};

}  // namespace base
