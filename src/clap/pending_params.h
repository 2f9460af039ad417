// Parameter changes on their way from control tasks to the audio thread.
//
// Writers build a new immutable list under a lock and publish it with one
// atomic store; the audio thread takes the whole list with one atomic swap
// and hands it back when done. Lists come back to the writers through a
// lock-free stack, so only control tasks allocate or free.
//
// Threads: set() and the destructor from control tasks (set() from several
// at once); take()/giveBack() from one audio thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/assert_role.h"

namespace clap {

inline constexpr std::uint32_t kMaxPending = 64;

struct ParamChange {
  std::uint32_t id;
  double value;
};

struct PendingList {
  std::uint32_t count = 0;
  ParamChange items[kMaxPending];
  PendingList* next = nullptr;  // link while on the spent stack
};

class PendingParams {
 public:
  PendingParams() = default;
  ~PendingParams();
  PendingParams(const PendingParams&) = delete;
  PendingParams& operator=(const PendingParams&) = delete;

  // Replaces the value of id when it is pending, else appends it unless
  // kMaxPending ids are already waiting (then the change is dropped).
  void set(std::uint32_t id, double value);

  // Audio thread: the pending list (null when nothing waits); the caller owns
  // it until giveBack.
  PendingList* take() noexcept {
    SORV_ASSERT_ROLE(base::ThreadRole::Audio);
    return pending_.exchange(nullptr, std::memory_order_acq_rel);
  }
  void giveBack(PendingList* list) noexcept;

 private:
  std::mutex mu_;  // serialises writers; never taken by the audio thread
  std::atomic<PendingList*> pending_{nullptr};
  std::atomic<PendingList*> spent_{nullptr};
};

}  // namespace clap
