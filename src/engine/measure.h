// Measurement hooks of channels and buses: the 31-band analyser, the
// loudness meter and its wishes, the feedback suppressor of a channel, and a
// bus's test noise and 31-band equaliser setting. Blocks are made the first
// time they are switched on and kept for the strip's life; switching off
// only stops feeding them.
//
// Thread contract: control tasks. Every operation takes the engine lock.
// RTALevels, ChannelFeedbackNotches, ChannelFeedbackState and
// DetectFeedbackAll take it only to find their blocks, hold a reference to
// each (so removing the strip meanwhile frees nothing under them), and
// analyse without it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dsp/feedback.h"
#include "dsp/loudness_reading.h"

namespace engine {

struct Engine;

// Test noise above this level (dB) plays at it.
inline constexpr double kMaxNoiseDB = -6;
// Seed of every bus's test noise.
inline constexpr std::uint64_t kNoiseSeed = 0x5EED;

// Errors: "channel %d not found" / "bus %d not found" (also outside 0..15).
base::Result<> SetChannelRTA(Engine& e, std::int64_t id, bool on);
base::Result<> SetBusRTA(Engine& e, std::int64_t index, bool on);
// Kind "bus" names bus `id`, any other kind channel `id`. The 31 band levels
// in dB (raw, or smoothed for display), a channel's calibration subtracted
// and floored at -90; nullopt without an analyser, channel or bus.
std::optional<std::vector<double>> RTALevels(Engine& e, const std::string& kind, std::int64_t id,
                                             bool raw);
// Exactly 31 values become the calibration; anything else removes it.
base::Result<> SetChannelRTACal(Engine& e, std::int64_t id, const std::vector<double>& cal);

base::Result<> SetChannelFeedback(Engine& e, std::int64_t id, bool on, bool fixed);
base::Result<> ClearChannelFeedback(Engine& e, std::int64_t id);
std::optional<std::vector<dsp::FeedbackInfo>> ChannelFeedbackNotches(Engine& e, std::int64_t id);
struct FeedbackState {
  bool on = false;
  bool fixed = false;
  std::optional<std::vector<dsp::FeedbackInfo>> notches;
};
FeedbackState ChannelFeedbackState(Engine& e, std::int64_t id);
// One detection step of every channel whose suppressor is on, in table
// order; the ids whose notches changed.
std::vector<std::int64_t> DetectFeedbackAll(Engine& e);

// The wish is kept also for a channel or bus that does not exist (yet).
// SetBusLoudness fails with "bus %d out of range" outside 0..15.
base::Result<> SetChannelLoudness(Engine& e, std::int64_t id, bool on);
base::Result<> SetBusLoudness(Engine& e, std::int64_t index, bool on);
void ResetLoudness(Engine& e, const std::string& kind, std::int64_t id);
// Applies the wishes to every strip, then the readings of every metering
// strip keyed "ch:%d" and "bus:%d".
std::map<std::string, dsp::LoudnessReading> LoudnessLevels(Engine& e);

// Level in dB, at most kMaxNoiseDB; a level that is not finite leaves the
// stored one. Errors: "bus %d not found".
base::Result<> SetBusNoise(Engine& e, std::int64_t index, bool on, double dB);
// The bus's graphic equaliser in 31-band mode with these gains, switched on.
base::Result<> SetBusEQ31(Engine& e, std::int64_t index, const std::vector<double>& gains);

}  // namespace engine
