// Control-side reads of engine state, waiting for the engine lock or not.
//
// Thread contract: control threads (never audio threads).
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>

#include "engine/engine.h"

namespace engine {

// f() under the engine lock. wait false: nullopt at once when the lock is
// busy, for callers that must not block (the remote control's I/O threads).
template <class F>
std::optional<std::invoke_result_t<F>> UnderLock(Engine& e, bool wait, F f) {
  std::unique_lock lk(e.mu, std::defer_lock);
  if (wait) {
    lk.lock();
  } else if (!lk.try_lock()) {
    return std::nullopt;
  }
  return f();
}

}  // namespace engine
