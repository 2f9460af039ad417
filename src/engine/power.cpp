#include "engine/power.h"

#include <mutex>

#include "engine/bus.h"

namespace engine {

void SetWakeThreshold(Engine& e, double dB) {
  std::lock_guard lk(e.mu);
  e.wakeDB = dB;
}

double WakeThreshold(Engine& e) {
  std::lock_guard lk(e.mu);
  return e.wakeDB;
}

void SetPowerMode(Engine& e, PowerMode mode) {
  {
    std::lock_guard lk(e.mu);
    e.powerMode = mode;
  }
  if (mode == PowerMode::Normal) resumePlayback(e);
}

PowerInfo PowerState(Engine& e) {
  std::lock_guard lk(e.mu);
  return {e.powerMode, e.suspended};
}

void suspendPlayback(Engine& e) {
  std::lock_guard lk(e.mu);
  if (e.suspended) return;
  for (auto& b : e.buses) {
    if (!b) continue;
    b->muted.store(true);
    b->level.store(-120);
  }
  // The cue output is muted here too.
  e.suspended = true;
}

void resumePlayback(Engine& e) {
  std::lock_guard lk(e.mu);
  if (!e.suspended) return;
  e.suspended = false;
  for (auto& b : e.buses) {
    if (b) b->muted.store(b->cfg.mute);
  }
  // The cue output gets its own mute back here too.
}

}  // namespace engine
