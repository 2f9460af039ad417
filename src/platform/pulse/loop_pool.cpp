#include "platform/pulse/loop_pool.h"

#include <algorithm>

namespace pulse {

base::Result<std::shared_ptr<Loop>> LoopPool::acquire(bool own, milliseconds limit) {
  int number = 0;
  {
    std::lock_guard lk(mu_);
    dropDeadLocked();
    Entry* best = nullptr;
    std::size_t shared = 0;
    for (auto& e : entries_) {
      if (e.own) continue;
      ++shared;
      if (e.loop->alive() && (!best || e.users < best->users)) best = &e;
    }
    // Devices spread over the shared loops before any two share one: with a
    // capture and a playback on one connection, PipeWire's pulse server often
    // holds the capture's data back a whole cycle behind the playback's
    // request (measured at a 1024-frame cycle: 17 times in 10 s, against
    // once with a connection each), and the channel's ring runs dry.
    if (!own && best && (best->users == 0 || shared >= kMaxLoops)) {
      ++best->users;
      return best->loop;
    }
    number = ++made_;
  }
  // Connecting waits for the server: without the lock, which a device that
  // closes meanwhile takes to give its loop back.
  auto l = Loop::connect("Sorvane X", limit, number);
  if (!l) return l.error();
  std::lock_guard lk(mu_);
  entries_.push_back({std::shared_ptr<Loop>(std::move(*l)), 1, own});
  return entries_.back().loop;
}

void LoopPool::release(const std::shared_ptr<Loop>& l) {
  std::lock_guard lk(mu_);
  for (auto& e : entries_) {
    if (e.loop == l) --e.users;
  }
  dropDeadLocked();
}

std::size_t LoopPool::loops() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

void LoopPool::dropDeadLocked() {
  // An own loop ends with its device.
  std::erase_if(entries_, [](const Entry& e) { return e.users <= 0 && (e.own || !e.loop->alive()); });
}

}  // namespace pulse
