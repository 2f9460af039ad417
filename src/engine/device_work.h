// Device work outside the engine lock. Looking a device up, opening,
// starting and stopping it wait for the sound server, each up to its time
// limit: seconds every time while the server hangs. None of it runs under
// the engine lock, which the page, the hotkeys and the remote control take
// all the time:
//   - under the engine lock an operation decides, and takes what must stop
//     out of its strip (stream.h: takeOut) into the Closing of its
//     ChangeLock, which stops it once the lock is released;
//   - what must open opens under the device lock (Engine::devMu), without
//     the engine lock, and the strip takes it under the engine lock only
//     when the strip's source generation is still the one read before the
//     opening: a strip removed, reconfigured or restarted meanwhile never
//     gets a stale device. Openings run one at a time, so two of them never
//     open for one strip at once.
//
// Lock order: the device lock before the engine lock; the device lock is
// never taken while the engine lock is held. An opening for a page call
// waits for the device lock only within the call's base::WaitBudget: the
// watchdog may hold it for one opening after another while the server
// hangs.
//
// The page's operations that open a device (AddChannel, UpdateChannel,
// SetBus, SetCue) wait for the server at most one opening's limit
// (kOpenBudget) in all; a source they could not open by then is opened by
// the watchdog.
//
// Thread contract: control threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/pulse/device.h"

namespace engine {

struct Engine;

// The whole wait for the server of an operation that opens a device.
inline constexpr auto kOpenBudget = pulse::kOpenLimit;

// Sources taken out of their strips, stopped and freed in the order they
// were added when the Closing ends.
class Closing {
 public:
  Closing() = default;
  ~Closing();
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  // Each in the order given (a source before its feed); empty ones are skipped.
  template <class... T>
  void add(T&&... p) {
    (keep(std::forward<T>(p)), ...);
  }

 private:
  template <class T, class D>
  void keep(std::unique_ptr<T, D>&& p) {
    if (p) held_.emplace_back(std::move(p));
  }

  std::vector<std::shared_ptr<void>> held_;
};

// The engine lock, and what is taken out under it: closed after the lock is
// released (the members end in reverse order).
class ChangeLock {
 public:
  explicit ChangeLock(Engine& e);
  Closing& closing() { return closing_; }

 private:
  Closing closing_;
  std::lock_guard<std::mutex> lock_;
};

// The device lock, taken within the calling thread's base::WaitBudget; an
// error ("<kind> init: Timeout") when the budget ran out first.
base::Result<std::unique_lock<std::timed_mutex>> takeDeviceLock(Engine& e, std::string_view kind);

// A new source generation for a strip whose source is taken out or about to
// change: every opening planned before it no longer publishes. Caller holds
// the engine lock.
std::uint64_t nextSourceGen(Engine& e);

}  // namespace engine
