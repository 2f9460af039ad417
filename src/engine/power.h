// Power modes: in eco mode the watchdog mutes every output (the buses and
// the cue) after a quiet minute (suspendPlayback) and unmutes them when a
// channel rises above the wake level (resumePlayback). While suspended the
// output devices keep running and render silence; each output's own mute
// applies again on resume.
//
// Thread contract: control threads; each function takes the engine lock
// for its whole run (never from an audio thread or with the lock held).
#pragma once

#include "engine/engine.h"

namespace engine {

void SetWakeThreshold(Engine& e, double dB);  // no bounds
double WakeThreshold(Engine& e);
// Leaving eco mode resumes the outputs at once.
void SetPowerMode(Engine& e, PowerMode mode);

struct PowerInfo {
  PowerMode mode = PowerMode::Normal;
  bool suspended = false;
};
PowerInfo PowerState(Engine& e);

// Mutes every bus and the cue (meters to -120) and marks the engine
// suspended; nothing when already suspended.
void suspendPlayback(Engine& e);
// Clears the mark and gives every bus and the cue its own mute back;
// nothing when not suspended.
void resumePlayback(Engine& e);

}  // namespace engine
