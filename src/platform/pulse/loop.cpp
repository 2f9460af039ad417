/*
 * Wraps one pa_threaded_mainloop and its pa_context. connect() creates both, starts the loop
 * thread, schedules tagThread on it, then blocks under the loop lock until the context is READY,
 * failed, or out of time. onState mirrors READY into alive_ and signals, so a waiting predicate is
 * re-tested. waitFor arms a time event that signals at the deadline, because
 * pa_threaded_mainloop_wait has no timeout, and await builds on waitFor. The destructor detaches
 * the state callback and disconnects under the lock before stopping the thread and freeing.
 */
#include "platform/pulse/loop.h"

#include <sys/time.h>

#include "base/rt.h"
#include "base/wait_budget.h"

namespace pulse {

namespace {

// Time-event callback: wakes the blocked waitFor so it re-checks its deadline.
void wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ml) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0);
}

void tagThread(pa_threaded_mainloop*, void* self) {
  // Device callbacks run here.
  base::setThreadRole(base::ThreadRole::Audio);
  base::disableDenormals();
  static_cast<Loop*>(self)->noteSched();
}

}  // namespace

base::Result<std::unique_ptr<Loop>> Loop::connect(const std::string& clientName,
                                                  milliseconds limit, int number) {
  std::unique_ptr<Loop> l(new Loop);
  l->number_ = number;
  l->ml_ = pa_threaded_mainloop_new();
  // An early return destroys l; the destructor tests each pointer, so a half-built Loop is torn
  // down.
  if (!l->ml_) return base::Error{pa_strerror(PA_ERR_INTERNAL)};
  pa_threaded_mainloop_set_name(l->ml_, "sov-pulse");
  l->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(l->ml_), clientName.c_str());
  if (!l->ctx_) return base::Error{pa_strerror(PA_ERR_INTERNAL)};
  pa_context_set_state_callback(l->ctx_, &Loop::onState, l.get());
  if (pa_context_connect(l->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return l->lastError();
  }
  if (pa_threaded_mainloop_start(l->ml_) < 0) return base::Error{pa_strerror(PA_ERR_INTERNAL)};
  Lock lk(*l);
  // Registers an event on the loop, so only under its lock.
  pa_threaded_mainloop_once_unlocked(l->ml_, &tagThread, l.get());
  const auto state = [&] { return pa_context_get_state(l->ctx_); };
  // Ends on READY or on any state that is not GOOD (failed, terminated); the checks below tell
  // which.
  l->waitFor([&] { return !PA_CONTEXT_IS_GOOD(state()) || state() == PA_CONTEXT_READY; }, limit);
  if (state() == PA_CONTEXT_READY) return l;
  // Still connecting when the limit passed: reported as a timeout, not as the context's errno.
  if (PA_CONTEXT_IS_GOOD(state())) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  return l->lastError();
}

Loop::~Loop() {
  if (ctx_) {
    {
      Lock lk(*this);
      // Cleared first so onState cannot run with a pointer to this Loop while it is being
      // destroyed.
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
    }
  }
  // The thread is stopped before unref and free, so no loop callback touches ctx_ or ml_ after
  // release.
  if (ml_) pa_threaded_mainloop_stop(ml_);
  if (ctx_) pa_context_unref(ctx_);
  if (ml_) pa_threaded_mainloop_free(ml_);
}

void Loop::noteSched() {
  // A control connection (number 0) runs no stream callbacks.
  const auto g = number_ != 0 ? base::requestRealtime() : base::SchedGrant{};
  sched_.note(g);
}

void Loop::onState(pa_context* c, void* self) {
  auto* l = static_cast<Loop*>(self);
  const auto s = pa_context_get_state(c);
  // Release pairs with the acquire in alive(), read from any thread.
  l->alive_.store(s == PA_CONTEXT_READY, std::memory_order_release);
  l->signal();
}

bool Loop::waitFor(const std::function<bool()>& pred, milliseconds limit) const {
  if (pred()) return true;
  limit = base::WaitBudget::left(limit);
  // A time event wakes the wait at the limit; pa_threaded_mainloop_wait has none.
  struct timeval tv;
  pa_gettimeofday(&tv);
  // With a 2000 ms limit, 2,000,000 µs are added to the current time.
  pa_timeval_add(&tv, static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
  pa_time_event* ev = api->time_new(api, &tv, &wake, ml_);
  // The loop re-tests the steady deadline too, since any signal() wakes the wait, not only the
  // time event.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred() && std::chrono::steady_clock::now() < until) pa_threaded_mainloop_wait(ml_);
  // Freed before returning, so wake cannot fire once this wait is gone.
  api->time_free(ev);
  return pred();
}

bool Loop::await(pa_operation* op, milliseconds limit) const {
  if (!op) return false;
  pa_operation_set_state_callback(
      op, [](pa_operation*, void* ml) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); },
      ml_);
  const bool done =
      waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
  // Cancelled so its callback can no longer write into the caller's state.
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

base::Error Loop::lastError() const {
  const int e = ctx_ ? pa_context_errno(ctx_) : PA_ERR_INTERNAL;
  // An errno of 0 means none was recorded; PA_ERR_UNKNOWN keeps the result naming a failure.
  return base::Error{pa_strerror(e ? e : PA_ERR_UNKNOWN)};
}

}  // namespace pulse
