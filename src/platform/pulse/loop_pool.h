// A small pool of server connections shared by devices. The server caps its
// clients at 64 connections, so devices do not get one each: the first
// kMaxLoops devices get a Loop each, later ones share the least busy. A
// device with a heavy period (a bus
// with plug-ins or a long equaliser) asks for a loop of its own, so it cannot
// delay the others; those own loops come on top of the kMaxLoops shared
// ones (at most 16 buses, well within the server's cap). Callbacks of one
// device all run on its Loop's thread, so they never overlap.
//
// Thread contract: acquire()/release(): control threads (own lock, never
// held while acquire connects, within its limit: two acquires at once may
// each connect a loop).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "platform/pulse/loop.h"

namespace pulse {

class LoopPool {
 public:
  static constexpr std::size_t kMaxLoops = 4;

  // A live loop for one more device; connects a new one (waiting at most
  // `limit`) while every live loop carries a device and there are fewer
  // than kMaxLoops, or none is alive (e.g. after a server restart). With
  // `own`, a new loop that no other device shares.
  base::Result<std::shared_ptr<Loop>> acquire(bool own = false, milliseconds limit = kConnectLimit);
  // The device on `l` is gone; dead loops without devices are dropped.
  void release(const std::shared_ptr<Loop>& l);
  // Number of connections held (for tests and diagnostics).
  std::size_t loops() const;

 private:
  struct Entry {
    std::shared_ptr<Loop> loop;
    int users = 0;
    bool own = false;
  };
  void dropDeadLocked();

  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  int made_ = 0;  // loops connected so far; numbers them from 1
};

}  // namespace pulse
