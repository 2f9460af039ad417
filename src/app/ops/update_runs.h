// The self-update's threads: the run InstallUpdate starts, one at a time,
// and the removal of an earlier update's leftovers at start-up.
//
// Thread contract: startUpdate from any thread; the others from start-up
// and shut-down only.
#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace app {

class UpdateRuns {
 public:
  // Starts `run` on a thread of its own; ignored while one runs.
  void startUpdate(std::function<void(std::stop_token)> run);
  void startLeftoverRemoval(std::function<void(std::stop_token)> removal);
  // Cancels a running update and waits for it.
  void stopUpdate();
  // stopUpdate, then stops the leftover removal and waits for it.
  void stop();

 private:
  std::atomic<bool> updating_{false};  // set by startUpdate, cleared as the run ends
  std::jthread leftovers_;
  std::jthread update_;
};

}  // namespace app
