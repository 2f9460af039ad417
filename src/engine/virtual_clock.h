// The render thread of a bus that has no sound device but sends to the
// network or to browsers: it renders the bus in real time, paced by
// absolute deadlines on the monotonic clock, so neither its rate nor its
// phase drifts with the time the renders take.
//
// Thread contract: made and destroyed by control threads under the engine
// lock (bus output start and stop). Its task is the bus's render thread: it
// takes no lock, allocates nothing and only sleeps until its next deadline.
// Destruction stops the task and joins it (at most one tick and one render).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/reclaimer.h"

namespace engine {

struct Engine;
struct bus;

// How far the clock has rendered, and what it owes at a moment.
struct clockDebt {
  static constexpr std::int64_t kBlock = 1024;    // frames per render call at most
  static constexpr std::int64_t kMinBlock = 256;  // less waits for a later tick
  static constexpr std::int64_t kMaxBacklog = 8192;

  std::int64_t rendered = 0;

  // Frames to render now when `due` frames are due. After a stall of more
  // than kMaxBacklog frames only the last kBlock are made up.
  std::int64_t pending(std::int64_t due) noexcept;
};

// Frames due `elapsedNs` after the start at `rate` Hz (exact integer maths).
std::int64_t framesDue(std::int64_t elapsedNs, std::int64_t rate) noexcept;

class virtualClock {
 public:
  static constexpr std::int64_t kTickNs = 5'000'000;

  // Starts rendering bus `b` at the engine's rate; `reader` is the render's
  // reader slot.
  virtualClock(Engine& e, bus& b, base::Reader reader);
  ~virtualClock();
  virtualClock(const virtualClock&) = delete;
  virtualClock& operator=(const virtualClock&) = delete;

  // Frames rendered so far (any thread).
  std::int64_t rendered() const noexcept { return done_.load(std::memory_order_relaxed); }

 private:
  void run(std::stop_token st) noexcept;

  Engine& e_;
  bus& b_;
  base::Reader reader_;
  const std::int64_t rate_;
  std::vector<float> buf_;
  std::atomic<std::int64_t> done_{0};
  std::jthread task_;
};

}  // namespace engine
