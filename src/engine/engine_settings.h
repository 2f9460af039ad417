// The engine's two settings (sample rate, fixed at 48000 Hz, and the capture
// period), the restart of every stream that a period change and the
// watchdog's self-heal need, and the xrun and heal counters.
//
// Thread contract: control threads; never an audio thread or a device
// callback. Functions marked "engine lock" take it for their whole run;
// those marked "restarts" take it to decide and take the old streams out,
// and stop and open devices without it (device_work.h). The counter reads
// are atomic loads and take no lock. WarmupToggle holds no lock across its
// 350 ms wait.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace engine {

struct Engine;

// The capture periods the engine accepts (frames).
bool validBufferFrames(std::int64_t n);

std::int64_t SampleRateHz(Engine& e);  // engine lock
std::int64_t BufferFrames(Engine& e);  // engine lock

// Sets the capture period and restarts every channel source and bus output
// (not the cue). An unsupported value, or the current one, changes nothing.
// Restarts.
void SetBufferFrames(Engine& e, std::int64_t frames);

// 512 -> 256 -> 512 (or cur -> 512 -> cur when cur is 256), 350 ms apart on
// `clock`: every stream restarts twice and ends with its period.
void WarmupToggle(Engine& e, base::Clock& clock = base::systemClock());

// Restarts every stream, the cue output included (the watchdog's self-heal).
// Restarts.
void RestartStreams(Engine& e);

struct Xruns {
  std::int64_t drops = 0;
  std::int64_t underruns = 0;
};
// Sums the bus rings' counters of every channel that is not a network
// channel, over the rings their bus has read from (a ring that overflows
// before its output first pulls, such as a device still waking, counts no
// xruns: it has not run yet). Engine lock.
Xruns XrunStats(Engine& e);
// Zeroes the bus rings' counters of every channel, network channels
// included (cue rings untouched). Engine lock.
void ResetXruns(Engine& e);

std::int64_t HealCount(const Engine& e);
// Not built yet: pinning device rates and adapting to them. The counts stay
// 0 and PinDeviceRates does nothing and answers 0.
std::int64_t RatePinCount(const Engine& e);
std::int64_t RateAdaptCount(const Engine& e);
std::int64_t PinDeviceRates(Engine& e);

}  // namespace engine
