/*
 * Keeps fake time under one mutex; every change to the time or the sleeper count notifies one
 * condition variable, waking both sleepers checking deadlines and waitForSleepers, so a test can
 * wait for a sleeper, then advance past its deadline.
 */
#include "base/fake_clock.h"

namespace base {

Clock::time_point FakeClock::now() const {
  std::lock_guard lk(mu_);
  return now_;
}

bool FakeClock::sleepFor(duration d, std::stop_token stop) {
  std::unique_lock lk(mu_);
  const auto until = now_ + d;
  ++sleepers_;
  cv_.notify_all();
  const bool reached = cv_.wait(lk, stop, [&] { return now_ >= until; });
  --sleepers_;
  cv_.notify_all();
  return reached && !stop.stop_requested();
}

void FakeClock::advance(duration d) {
  std::lock_guard lk(mu_);
  now_ += d;
  cv_.notify_all();
}

int FakeClock::sleepers() const {
  std::lock_guard lk(mu_);
  return sleepers_;
}

bool FakeClock::waitForSleepers(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return sleepers_ >= n; });
}

}  // namespace base
