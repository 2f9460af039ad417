/*
 * Runs the self-update on one thread at a time and the leftover removal on another; updating_
 * admits a single update run.
 */
#include "app/ops/update_runs.h"

#include <utility>

#include "base/stop_thread.h"

namespace app {

void UpdateRuns::startUpdate(std::function<void(std::stop_token)> run) {
  // exchange returns the old value, so a call made while a run is in progress returns without
  // starting anything.
  if (updating_.exchange(true)) return;
  // The run before has ended (it cleared `updating_` last).
  if (update_.joinable()) update_.join();
  update_ = std::jthread([this, run = std::move(run)](std::stop_token stop) {
    run(stop);
    // Cleared only after run returns, so the next startUpdate can join the old thread without
    // blocking.
    updating_ = false;
  });
}

void UpdateRuns::startLeftoverRemoval(std::function<void(std::stop_token)> removal) {
  leftovers_ = std::jthread(std::move(removal));
}

void UpdateRuns::stopUpdate() { base::stopThread(update_); }

void UpdateRuns::stop() {
  stopUpdate();
  base::stopThread(leftovers_);
}

}  // namespace app
