/*
 * Reads and writes the engine's power settings under its lock, and mutes or restores every output
 * when suspending or resuming.
 */
#include "engine/power.h"

#include <mutex>

#include "engine/bus.h"
#include "engine/cue.h"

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
  // Runs after the scoped lock is released, because resumePlayback takes e.mu itself.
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
    // -120 dB stands for silence on the meters while suspended.
    b->level.store(-120);
  }
  if (e.cue) {
    e.cue->muted.store(true);
    e.cue->level.store(-120);
  }
  e.suspended = true;
}

void resumePlayback(Engine& e) {
  std::lock_guard lk(e.mu);
  if (!e.suspended) return;
  e.suspended = false;
  for (auto& b : e.buses) {
    // Restores each bus's configured mute rather than unmuting, so a muted bus stays muted.
    if (b) b->muted.store(b->cfg.mute);
  }
  if (e.cue) e.cue->muted.store(e.cue->cfg.mute);
}

}  // namespace engine
