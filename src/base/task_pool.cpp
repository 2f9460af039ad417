/*
 * Starts a detached thread per task unless an idle worker can take it. Counters under mu_ track
 * idle, running and live threads, and Drain and the destructor wait on done_ for them to reach
 * zero.
 */
#include "base/task_pool.h"

#include <thread>

#include "base/guarded.h"
#include "base/rt.h"

namespace base {

TaskPool::~TaskPool() {
  std::unique_lock l(mu_);
  closing_ = true;
  wake_.notify_all();
  done_.wait(l, [&] { return threads_ == 0; });
}

void TaskPool::Run(std::function<void()> task) {
  std::unique_lock l(mu_);
  ++running_;
  // Hands off only when more threads are idle than tasks already handed and not yet taken, so
  // every handed task has an idle thread to pick it up.
  if (idle_ > static_cast<int>(handed_.size())) {
    handed_.push_back(std::move(task));
    wake_.notify_one();
    return;
  }
  ++threads_;
  l.unlock();
  std::thread([this, t = std::move(task)]() mutable { worker(std::move(t)); }).detach();
}

void TaskPool::worker(std::function<void()> task) {
  setThreadRole(ThreadRole::Control);
  std::unique_lock l(mu_);
  for (;;) {
    l.unlock();
    // A task's failure ends only that task.
    runGuarded("task", task);
    task = nullptr;
    l.lock();
    if (--running_ == 0) done_.notify_all();
    ++idle_;
    const bool got = wake_.wait_for(l, keepIdle_, [&] { return !handed_.empty() || closing_; });
    --idle_;
    // A timeout, or closing with nothing handed, ends the thread.
    if (!got || handed_.empty()) break;
    task = std::move(handed_.front());
    handed_.pop_front();
  }
  // Last touch of the pool: the destructor may free it once it sees zero.
  if (--threads_ == 0) done_.notify_all();
}

void TaskPool::Drain() {
  std::unique_lock l(mu_);
  done_.wait(l, [&] { return running_ == 0; });
}

bool TaskPool::Drain(std::chrono::milliseconds limit) {
  std::unique_lock l(mu_);
  return done_.wait_for(l, limit, [&] { return running_ == 0; });
}

int TaskPool::threads() const {
  std::lock_guard l(mu_);
  return threads_;
}

}  // namespace base
