// The cue output: one playback device (headphones, typically) on which the
// operator hears channels before their faders. Channels in pre-fader
// listening write into their cue rings while the cue device runs; the cue
// render sums every cue ring, runs the sum through the cue's equaliser,
// fader and limiter, clips and meters it.
//
// Ownership and threads:
//   - SetChannelPFL, ClearPFL, CueLevel, CueGainRed take the engine lock for
//     their whole run; SetCue and startCuePlayback take it only to decide
//     and to change the record, and wait for the sound server without it
//     (device_work.h); functions named ...Locked expect it held. Control
//     threads only.
//   - The cue record lives as long as the engine once SetCue made it; its
//     device comes and goes (SetCue, stream restart, shut-down, watchdog).
//   - renderCue runs on the cue device's thread inside a period of the cue's
//     reader: no lock, allocation or system call. It is the single reader of
//     every channel's cue ring. `rt` is touched by it only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/reclaimer.h"
#include "base/result.h"
#include "dsp/eq.h"
#include "dsp/gain_ramp.h"
#include "dsp/limiter.h"
#include "engine/config.h"
#include "engine/device_work.h"
#include "engine/stream.h"
#include "platform/pulse/device.h"

namespace engine {

struct Engine;

struct cueOut {
  explicit cueOut(Engine& e);
  ~cueOut();
  cueOut(const cueOut&) = delete;
  cueOut& operator=(const cueOut&) = delete;

  Engine* const owner;

  // ---- control side (engine lock) ----
  CueConfig cfg;
  // Generation of the output (device_work.h).
  std::uint64_t gen = 0;
  // The cue's playback stream and its feed (stream.h).
  std::unique_ptr<pulse::Device> playback;
  std::unique_ptr<feed> outFeed;

  // ---- shared with the render ----
  dsp::EQ eq;
  dsp::Limiter limiter;
  std::atomic<bool> eqOn{false};
  std::atomic<bool> limitOff{false};
  std::atomic<double> faderLin{1};
  std::atomic<bool> muted{false};
  std::atomic<double> level{-120};
  std::atomic<double> gainRed{0};

  // ---- audio side: the render only ----
  struct {
    std::vector<float> mixL, mixR;
    double meterEnv = 0;
    dsp::GainRamp fader;  // the fader, gliding like a bus's
  } rt;
};

// Stores the configuration and applies it; (re)opens the device when the
// device id changed (exact text) or the device is not running. Errors: "device not found: %s",
// "cue playback init: %w", "cue playback start: %w"; the configuration is
// kept in every case.
base::Result<> SetCue(Engine& e, CueConfig cfg);
// An id without a channel changes nothing.
void SetChannelPFL(Engine& e, std::int64_t id, bool on);
void ClearPFL(Engine& e);
// -120 / 0 while there is no running cue output.
double CueLevel(Engine& e);
double CueGainRed(Engine& e);

// Opens and starts the cue device when there is a cue record without one
// (none for an empty or "none" id); nothing when the cue was changed or
// restarted meanwhile. Takes the device lock; never with the engine lock
// held.
base::Result<> startCuePlayback(Engine& e);
// Takes the cue device out of the record (into `gone`, which stops it once
// the engine lock is released); the record stays. Caller holds the lock.
void stopCueLocked(Engine& e, Closing& gone);

// One period of the cue: out is interleaved stereo, overwritten.
void renderCue(Engine& e, cueOut& c, std::span<float> out) noexcept;

}  // namespace engine
