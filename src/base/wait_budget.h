// The time a call may spend waiting for the sound server, once. A call the
// page makes waits at most its own limit in all: not its limit for each
// round trip, and not its limit on top of however long it queued for a
// lock that another task (the watchdog reopening devices) holds while that
// task waits for the same server. The call opens a WaitBudget; the device
// layer's waits and the locks held across them ask it what is left.
//
// Without a budget on the thread (background tasks), waits keep their own
// limits and locks are taken without a limit, as before.
//
// Thread contract: a budget belongs to the thread that opened it (scopes
// nest; the inner one never outlasts the outer). Control threads only;
// never on an audio thread (its waits block).
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

namespace base {

class WaitBudget {
 public:
  using clock = std::chrono::steady_clock;
  using milliseconds = std::chrono::milliseconds;

  // From now until the scope ends, this thread waits at most `limit` for the
  // server in all (or less, when an enclosing budget ends sooner).
  explicit WaitBudget(milliseconds limit);
  ~WaitBudget();
  WaitBudget(const WaitBudget&) = delete;
  WaitBudget& operator=(const WaitBudget&) = delete;

  // The limit for one wait that alone would be allowed `own`: `own`, or
  // what is left of the thread's budget when that is less (at least 1 ms,
  // so a wait that ran out still ends at once with its own timeout).
  static milliseconds left(milliseconds own);
  // The end of the thread's budget; nullopt without one.
  static std::optional<clock::time_point> end();

  // Takes `lk`'s mutex, waiting no longer than the thread's budget: false
  // when the budget ran out first (the mutex is then not held). Without a
  // budget it waits as long as it takes.
  template <class Mutex>
  static bool lock(std::unique_lock<Mutex>& lk) {
    const auto until = end();
    if (!until) {
      lk.lock();
      return true;
    }
    // Waits in short slices against the system clock, judged by the steady
    // one: the steady-clock form of try_lock_until goes through
    // pthread_mutex_clocklock, which the thread checker we test under does
    // not see (it then reports every unlock as foreign), and a slice keeps a
    // jump of the system clock from stretching or cutting the wait.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    for (;;) {
      const auto rest = *until - clock::now();
      if (rest <= clock::duration::zero()) return lk.try_lock();
      const auto slice = std::min<clock::duration>(rest, kSlice);
      if (lk.try_lock_until(std::chrono::system_clock::now() + slice)) return true;
    }
  }

 private:
  std::optional<clock::time_point> outer_;
};

}  // namespace base
