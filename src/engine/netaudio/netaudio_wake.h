// The send task's wake-up from the render: an eventfd that is written only
// when no wake-up is pending, so a render period costs at most one system
// call however many blocks it pushes before the send task runs.
//
// Threads: notify on the render thread (no lock, no allocation, never
// waits); fd and take on the send task.
#pragma once

#include <atomic>

namespace engine {

class netWake {
 public:
  netWake();
  ~netWake();
  netWake(const netWake&) = delete;
  netWake& operator=(const netWake&) = delete;

  // Polled for POLLIN by the send task.
  int fd() const { return fd_; }
  // Render thread, after the data is in place.
  void notify() noexcept;
  // The send task, after fd() was readable; it looks at the data afterwards.
  void take() noexcept {
    take([] {});
  }
  // The signal is drained before the flag is cleared: a notify in between
  // still finds the flag set and does not signal (its data is there for the
  // caller's next look), and every notify after the clear signals again.
  // Cleared first, a notify in between would signal into the drain, and the
  // flag would stay set with nothing to wake the task ever after.
  // `between` runs between the two steps (tests place a notify there).
  template <class F>
  void take(F&& between) noexcept {
    drain();
    between();
    // Reading the flag a notify set pairs with its release: that notify's
    // data is visible to the caller from here on.
    (void)pending_.exchange(false, std::memory_order_acq_rel);
  }

 private:
  void drain() noexcept;

  int fd_ = -1;
  std::atomic<bool> pending_{false};
};

}  // namespace engine
