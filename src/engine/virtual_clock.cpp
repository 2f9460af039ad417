/*
 * Runs a bus's render thread on a 5 ms absolute-deadline tick: each tick turns the time since
 * start into frames due, clockDebt turns that into frames owed, and the loop renders them into
 * buf_ in pieces of at most kBlock frames. Owed frames below kMinBlock wait for a later tick.
 * done_ publishes the running total for rendered().
 */
#include "engine/virtual_clock.h"

#include "base/clock.h"
#include "base/rt.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "engine/bus.h"
#include "engine/engine.h"
#include "engine/render.h"

namespace engine {

namespace {

constexpr std::int64_t kNsPerSec = 1'000'000'000;

timespec fromNs(std::int64_t ns) {
  return timespec{static_cast<time_t>(ns / kNsPerSec), static_cast<long>(ns % kNsPerSec)};
}

}  // namespace

std::int64_t clockDebt::pending(std::int64_t due) noexcept {
  std::int64_t p = due - rendered;
  // Example: due 10000 with rendered 1000 gives 9000 > 8192, so only 1024 are owed and rendered
  // becomes 8976.
  if (p > kMaxBacklog) {
    p = kBlock;
    rendered = due - kBlock;
  }
  return p;
}

std::int64_t framesDue(std::int64_t elapsedNs, std::int64_t rate) noexcept {
  // Whole seconds and the remainder are scaled apart, which keeps the product small: 1.5 s at
  // 48000 Hz gives 48000 + 24000 = 72000.
  return elapsedNs / kNsPerSec * rate + elapsedNs % kNsPerSec * rate / kNsPerSec;
}

virtualClock::virtualClock(Engine& e, bus& b, base::Reader reader)
    : e_(e),
      b_(b),
      reader_(std::move(reader)),
      rate_(e.sampleRate),
      buf_(2 * clockDebt::kBlock),
      task_([this](std::stop_token st) { run(st); }) {}

virtualClock::~virtualClock() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

void virtualClock::run(std::stop_token st) noexcept {
  base::setThreadRole(base::ThreadRole::Audio);
  (void)base::requestRealtime();
  base::disableDenormals();
  const std::int64_t start = base::monotonicNs();
  std::int64_t next = start;
  clockDebt debt;
  while (!st.stop_requested()) {
    next += kTickNs;
    const timespec at = fromNs(next);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    const std::int64_t now = base::monotonicNs();
    // After a stall the ticks go on from now instead of racing to catch up.
    if (now - next > kTickNs) next = now;
    std::int64_t pending = debt.pending(framesDue(now - start, rate_));
    while (pending >= clockDebt::kMinBlock && !st.stop_requested()) {
      const std::int64_t n = std::min(pending, clockDebt::kBlock);
      {
        base::AudioWork audio;
        // Each render runs inside a reader period, so what it reads is not reclaimed under it.
        base::Reader::Period period(reader_);
        renderBus(e_, b_.index, b_, std::span<float>(buf_.data(), 2 * static_cast<std::size_t>(n)));
      }
      debt.rendered += n;
      pending -= n;
      done_.store(debt.rendered, std::memory_order_relaxed);
    }
  }
}

}  // namespace engine
