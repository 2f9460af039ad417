#include "base/clock.h"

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

Clock& systemClock() {
  static SystemClock c;
  return c;
}

}  // namespace base
