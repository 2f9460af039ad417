/*
 * offer appends under the mutex unless the queue is full, then wakes the waiter after unlocking;
 * take pops in offer order.
 */
#include "app/desktop/gui_queue.h"

namespace app {

bool GuiQueue::offer(guiRequest r) {
  {
    std::lock_guard lk(mu_);
    if (q_.size() >= capacity_) return false;
    q_.push_back(std::move(r));
  }
  cv_.notify_one();
  return true;
}

std::optional<guiRequest> GuiQueue::take(std::stop_token stop) {
  std::unique_lock lk(mu_);
  if (!cv_.wait(lk, stop, [&] { return !q_.empty(); })) return std::nullopt;
  guiRequest r = std::move(q_.front());
  q_.pop_front();
  return r;
}

}  // namespace app
