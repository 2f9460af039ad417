#include "base/clock.h"

#include <time.h>

#include <condition_variable>
#include <mutex>

namespace base {

namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  bool sleepFor(duration d, std::stop_token stop) override {
    // Each sleeper waits on its own condition: the stop callback wakes it.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
  }
};

}  // namespace

std::int64_t monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

Clock& systemClock() {
  static SystemClock c;
  return c;
}

}  // namespace base
