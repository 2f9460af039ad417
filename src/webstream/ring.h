// The sample ring between a bus's render thread and its listening pump:
// one writer (push, on the render thread) and one reader (take, on the pump).
//
// The writer never waits for the reader: when the reader falls behind by more
// than the ring's length, the oldest samples are overwritten and the reader
// skips to the newest ring's worth. A block the writer overwrote while the
// reader was copying it is reported as torn, so it is dropped rather than
// encoded half old, half new.
//
// Thread contract: push only on one writer thread, take only on one reader
// thread; neither locks, allocates or makes a system call. Samples are
// relaxed atomics, so a torn copy is a detected outcome, not a data race.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace webstream {

class ring {
 public:
  // `size` is rounded up to a power of two.
  explicit ring(std::size_t size);

  std::size_t size() const noexcept { return mask_ + 1; }
  // Samples written and not yet taken (may exceed size() after an overrun).
  std::uint64_t avail() const noexcept;

  void push(std::span<const float> samples) noexcept;

  enum class Take { Short, Ok, Torn };
  // Copies out.size() samples from the oldest unread ones (after skipping an
  // overrun) and moves the read position past them. Short: fewer unread
  // samples than asked, nothing taken. Torn: taken, but the writer reached
  // them during the copy; the contents are unusable.
  Take take(std::span<float> out) noexcept;

 private:
  std::unique_ptr<std::atomic<float>[]> buf_;
  std::size_t mask_;
  // Writer: claim_ is raised before samples are stored, write_ after.
  std::atomic<std::uint64_t> claim_{0};
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};
};

}  // namespace webstream
