// A Clock for tests: time moves only when the test advances it.
//
// Thread contract: any thread. Sleepers wake when advance() passes their
// deadline or their stop token is requested.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/clock.h"

namespace base {

class FakeClock final : public Clock {
 public:
  FakeClock() = default;

  time_point now() const override;
  bool sleepFor(duration d, std::stop_token stop) override;

  // Moves time forward and wakes sleepers whose deadline passed.
  void advance(duration d);
  // Number of threads currently inside sleepFor (to advance deterministically).
  int sleepers() const;
  // Waits (real time, bounded) until at least n threads sleep; true if so.
  bool waitForSleepers(int n, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  time_point now_{};
  int sleepers_ = 0;
};

}  // namespace base
