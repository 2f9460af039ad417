// The native layer's connections to PipeWire: one shared by the devices, and
// one more for each device that asks for a loop of its own (the devices of
// one connection share its data loop's thread, so a heavy period would
// delay the others). A device keeps its connection alive.
//
// Thread contract: acquire(): control threads (own lock, never held while
// it connects, within its limit).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "platform/pulse/pw_connection.h"

namespace pulse {

class PwPool {
 public:
  // Starts with `shared` as the shared connection.
  explicit PwPool(std::unique_ptr<PwConnection> shared);
  // The shared connection (connected again when it died), or with `own` a
  // new one of the device's own.
  base::Result<std::shared_ptr<PwConnection>> acquire(bool own, std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::shared_ptr<PwConnection> shared_;  // mu_
  int made_ = 1;                          // mu_; connections made so far
};

}  // namespace pulse
