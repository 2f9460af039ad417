// Meter ballistics shared by channel, bus and cue meters: the RMS of each
// block with instant rise and a release of 0.97 per block.
//
// Thread contract: pure; audio threads.
#pragma once

#include <cmath>
#include <span>

#include "dsp/stereo_loops.h"

namespace engine {

inline constexpr double kMeterRelease = 0.97;

// Sum of squares of the samples, in 64-bit floats.
inline double sumSquares(std::span<const float> x) noexcept { return dsp::sumSquares(x.data(), x.size()); }

// New envelope after a block whose RMS is `rms`.
inline double meterFollow(double env, double rms) noexcept {
  return rms > env ? rms : env * kMeterRelease;
}

}  // namespace engine
