// One connection to the sound server: a pa_threaded_mainloop and a pa_context
// on it. The control context and each thread of the device pool is a Loop.
//
// Thread contract:
//   - connect(), the destructor: control threads, never the loop's own thread.
//   - Lock: any thread except the loop's own (its callbacks already hold it).
//   - waitFor()/await(): with the Lock held, control threads only; they
//     return after at most the given limit, or what is left of the calling
//     thread's base::WaitBudget when that is less.
//   - alive(): any thread (atomic).
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/pulse/sched_note.h"

namespace pulse {

using std::chrono::milliseconds;

inline constexpr milliseconds kConnectLimit{5000};
inline constexpr milliseconds kQueryLimit{2000};

class Loop {
 public:
  // Connects without autospawn and waits at most `limit` for READY; the error
  // carries the server's text (pa_strerror).
  // `number` names the loop in diagnostics: 0 is a control connection,
  // which runs no stream callbacks and keeps normal priority; any other
  // loop's thread asks for real-time scheduling first thing
  // (base::requestRealtime), since stream callbacks run on it.
  static base::Result<std::unique_ptr<Loop>> connect(const std::string& clientName,
                                                     milliseconds limit, int number = 0);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  pa_threaded_mainloop* mainloop() const { return ml_; }
  pa_context* context() const { return ctx_; }
  // False once the connection failed (server gone or restarted).
  bool alive() const { return alive_.load(std::memory_order_acquire); }
  bool inLoopThread() const { return pa_threaded_mainloop_in_thread(ml_) != 0; }
  int number() const { return number_; }
  // What the loop's thread was granted ("real-time FIFO 20", "nice -11",
  // "normal priority").
  std::string schedText() const { return sched_.text(); }

  class Lock {
   public:
    explicit Lock(const Loop& l) : l_(l) { pa_threaded_mainloop_lock(l_.ml_); }
    ~Lock() { pa_threaded_mainloop_unlock(l_.ml_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    const Loop& l_;
  };

  // Waits (lock held) until pred() holds or `limit` passed; pred() at the end.
  bool waitFor(const std::function<bool()>& pred, milliseconds limit) const;
  // Waits (lock held) for an operation to finish, then unrefs it. False on
  // timeout (the operation is cancelled) or when op is null.
  bool await(pa_operation* op, milliseconds limit) const;
  // Wakes waiters; callbacks call it after changing what a waiter tests.
  void signal() const { pa_threaded_mainloop_signal(ml_, 0); }

  // The loop's thread, first thing: asks for its scheduling and notes it.
  void noteSched();

  // The server's text for the context's last error.
  base::Error lastError() const;

 private:
  Loop() = default;
  static void onState(pa_context* c, void* self);

  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::atomic<bool> alive_{false};
  int number_ = 0;
  SchedNote sched_;
};

}  // namespace pulse
