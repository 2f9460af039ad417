// The scheduling a loop's thread was granted: noted once by that thread, read
// as the diagnostic text by any thread.
#pragma once

#include <atomic>
#include <string>

#include "base/rt.h"

namespace pulse {

class SchedNote {
 public:
  // The loop's own thread.
  void note(base::SchedGrant g) noexcept {
    value_.store(g.value, std::memory_order_relaxed);
    kind_.store(g.kind, std::memory_order_release);
  }
  // Any thread: "real-time FIFO 88", or that it is not known yet.
  std::string text() const {
    const int k = kind_.load(std::memory_order_acquire);
    if (k < 0) return "scheduling not known yet";
    return base::schedText({static_cast<base::SchedGrant::Kind>(k), value_.load(std::memory_order_relaxed)});
  }

 private:
  std::atomic<int> kind_{-1};  // base::SchedGrant::Kind, -1 until noted
  std::atomic<int> value_{0};
};

}  // namespace pulse
