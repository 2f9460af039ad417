/*
 * Queues closures onto GLib's default main context. post counts each job under the mutex and run
 * executes it, then uncounts it. close stops new posts, then turns the loop until the count
 * drains.
 */
#include "platform/desktop/main_thread.h"

#include <glib.h>

namespace desktop {

namespace {
struct Job {
  MainThread* owner;
  std::function<void()> fn;
};
}  // namespace

void MainThread::attach() {
  main_ = std::this_thread::get_id();
  std::lock_guard l(mu_);
  open_ = true;
}

bool MainThread::post(std::function<void()> fn) {
  {
    std::lock_guard l(mu_);
    if (!open_) return false;
    ++pending_;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &MainThread::run, new Job{this, std::move(fn)}, nullptr);
  return true;
}

int MainThread::run(void* p) {
  auto* job = static_cast<Job*>(p);
  job->fn();
  {
    std::lock_guard l(job->owner->mu_);
    --job->owner->pending_;
  }
  delete job;
  return G_SOURCE_REMOVE;
}

void MainThread::close() {
  {
    std::lock_guard l(mu_);
    open_ = false;
  }
  // Each blocking iteration waits for an event, so every job already queued runs before close
  // returns.
  for (;;) {
    {
      std::lock_guard l(mu_);
      if (pending_ == 0) return;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
}

}  // namespace desktop
