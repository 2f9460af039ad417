// Injectable time: every background loop reads time and sleeps through a
// Clock, so tests can run it in fake time (base::FakeClock).
//
// Thread contract: every method may be called from any control thread.
// Never used on audio threads (sleeping blocks).
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace base {

// CLOCK_MONOTONIC in nanoseconds: the time base of absolute sleeps
// (clock_nanosleep with TIMER_ABSTIME) in the beat loops. Any thread.
std::int64_t monotonicNs();

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Sleeps for `d` or until `stop` is requested; false when stopped.
  virtual bool sleepFor(duration d, std::stop_token stop) = 0;
};

// The real steady clock; process-wide instance.
Clock& systemClock();

}  // namespace base
