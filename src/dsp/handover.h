// Hand-over of configuration from a control thread to one audio thread.
//
// Handover<T> is a triple buffer: the control side fills a private slot and
// publishes it with one atomic exchange; the audio side picks up the newest
// published slot at the start of a period and reads it, untouched, for the
// whole period. Neither side ever waits, allocates or sees a half-written set.
// Sets published in quick succession may be skipped by the reader (only the
// newest counts), so anything the reader must act on (a reset, a changed
// filter) is carried as state in T, not as an event.
//
// ResetRequest carries a control thread's wish to clear filter state to the
// audio thread, which clears it itself at the start of its next period.
//
// Thread contract:
//   Handover: edit()/publish() from one control thread at a time (callers
//   serialise, e.g. under the engine lock); acquire()/current() from the one
//   audio thread that runs the block. Construction may allocate nothing.
//   ResetRequest: request() from any thread; take() from the audio thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace dsp {

template <class T>
class Handover {
 public:
  explicit Handover(const T& initial = T{}) : slots_{initial, initial, initial} {}
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;

  // Control side: the slot to fill next. Its contents are stale (an older
  // set); write every field before publish().
  T& edit() noexcept { return slots_[back_]; }
  // Control side: makes the edited slot the newest set.
  void publish() noexcept {
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex;
  }

  // Audio side: switches to the newest published set, if any; true when it
  // switched. Call once at the start of a period.
  bool acquire() noexcept {
    if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return false;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    return true;
  }
  // Audio side: the set in use.
  const T& current() const noexcept { return slots_[front_]; }

 private:
  static constexpr std::uint8_t kIndex = 3;
  static constexpr std::uint8_t kFresh = 4;
  std::array<T, 3> slots_;
  std::uint8_t back_ = 0;                 // control side only
  std::atomic<std::uint8_t> middle_{1};   // shared: index | kFresh
  std::uint8_t front_ = 2;                // audio side only
};

// Where a Process call sits in its period. A period longer than a block's
// buffers is processed in pieces; only the first piece takes a newly
// published set and a requested reset, so the whole period runs on one set.
enum class Piece : std::uint8_t { First, Rest };

class ResetRequest {
 public:
  void request() noexcept { pending_.store(true, std::memory_order_release); }
  // Audio side: true once per request.
  bool take() noexcept {
    return pending_.load(std::memory_order_relaxed) &&
           pending_.exchange(false, std::memory_order_acquire);
  }

 private:
  std::atomic<bool> pending_{false};
};

}  // namespace dsp
