// The watchdog: one background task of the engine that keeps the mix running
// without the operator. Every 2 s it refreshes the loop guard's device
// snapshot, closes inputs and outputs whose device left the device lists,
// reopens devices and application captures that died or came back (an
// output only once it has been listed again for 3 s), restarts every stream
// when xruns keep piling up (with a back-off), suspends the outputs after a
// quiet minute in eco mode and resumes them on signal, and frees what the
// audio threads let go of.
// Besides the tick, the server's device-change events refresh the loop
// guard at once.
//
// Thread contract: Watchdog::cycle runs on one control thread at a time
// (the task's, or a test's); it takes the engine lock only around the
// device checks. StartWatchdog's stop function: any control thread, once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/clock.h"

namespace engine {

struct Engine;

inline constexpr auto kWatchEvery = std::chrono::seconds(2);

class Watchdog {
 public:
  // Starts its eco timing now (the first quiet minute counts from here).
  Watchdog(Engine& e, base::Clock& clock);
  // One cycle at the clock's current time.
  void cycle();

 private:
  using time_point = base::Clock::time_point;
  using seconds = std::chrono::seconds;
  // The device checks under the engine lock; true when an output returned.
  bool checkDevices(bool haveSnapshot, time_point now);
  void selfHeal(time_point now);
  void eco(time_point now, bool suspended);
  // `since` is set and more than `d` ago.
  static bool olderThan(const std::optional<time_point>& since, time_point now, seconds d);

  Engine& e_;
  base::Clock& clock_;
  std::optional<time_point> lastHeal_;
  int healCount_ = 0;
  seconds backoff_{30};
  int run_ = 0;
  std::int64_t prevDrops_ = 0, prevUnderruns_ = 0;
  std::optional<time_point> graceUntil_, returnedAt_;
  bool healedInGrace_ = false;
  time_point lastLoud_;
  std::array<bool, 16> absent_{};
  std::array<std::optional<time_point>, 16> presentSince_{};
};

// Refreshes the loop guard once, then runs Watchdog cycles every kWatchEvery
// on a task of its own (the first 2 s after the start) and refreshes the
// loop guard whenever the server reports a device change. The returned
// function stops both and waits for them; call it once, before the engine
// shuts down.
std::function<void()> StartWatchdog(Engine& e, base::Clock& clock = base::systemClock());

}  // namespace engine
