/*
 * A single sender thread drains a coalescing queue. post replaces or appends a strip's state under
 * mu_ and wakes the sender. The sender swaps the whole queue out, hands it to the sink outside the
 * lock, then sleeps kGap.
 */
#include "app/control/control_events.h"

#include <algorithm>
#include <utility>

namespace app {

ControlEvents::ControlEvents(base::Clock& clock, Sink sink)
    : clock_(clock), sink_(std::move(sink)), sender_([this](std::stop_token st) { run(st); }) {}

ControlEvents::~ControlEvents() { close(); }

void ControlEvents::post(const ControlResult& r) {
  {
    std::lock_guard l(mu_);
    if (closed_) return;
    const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const ControlResult& w) { return w.id == r.id && w.kind == r.kind; });
    if (same != waiting_.end()) {
      *same = r;
    } else {
      // Only a strip not yet waiting is dropped at the limit; one already waiting was replaced
      // above whatever the count.
      if (waiting_.size() >= kStrips) return;
      waiting_.push_back(r);
    }
  }
  wake_.notify_one();
}

void ControlEvents::close() {
  {
    std::lock_guard l(mu_);
    closed_ = true;
    waiting_.clear();
  }
  sender_.request_stop();
  if (sender_.joinable() && sender_.get_id() != std::this_thread::get_id()) sender_.join();
}

void ControlEvents::run(std::stop_token stop) {
  for (;;) {
    std::vector<ControlResult> batch;
    {
      std::unique_lock l(mu_);
      // wait returns the predicate's value, so a stop ends the thread only when nothing waits;
      // close empties the queue before requesting the stop.
      if (!wake_.wait(l, stop, [&] { return !waiting_.empty(); })) return;
      batch.swap(waiting_);
    }
    sink_(batch);
    // The gap follows a send, so the first change after a quiet spell goes out at once; a false
    // return (as on stop) ends the thread.
    if (!clock_.sleepFor(kGap, stop)) return;
  }
}

}  // namespace app
