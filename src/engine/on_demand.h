// A signal block that a strip creates the first time it is asked for and
// keeps for the strip's life (analyser, loudness meter, feedback suppressor,
// test noise).
//
// Ownership and threads:
//   - make(), held(): control threads under the engine lock. The block is
//     shared: an operation that analyses it after releasing the engine lock
//     keeps its own reference, so removing the strip meanwhile frees nothing
//     under it (the last reference drops on a control thread).
//   - get(): any thread, audio threads included; one acquire load. A block
//     is published before any switch that makes the audio thread use it.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace engine {

template <class T>
class OnDemand {
 public:
  // The block, built with `args` when there is none yet.
  template <class... Args>
  T& make(Args&&... args) {
    if (!own_) {
      own_ = std::make_shared<T>(std::forward<Args>(args)...);
      ptr_.store(own_.get(), std::memory_order_release);
    }
    return *own_;
  }
  // A reference that keeps the block alive; empty when there is none.
  std::shared_ptr<T> held() const { return own_; }
  T* get() const noexcept { return ptr_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<T> own_;
  std::atomic<T*> ptr_{nullptr};
};

}  // namespace engine
