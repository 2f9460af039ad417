// Meter ballistics shared by channel, bus and cue meters: the RMS of each
// block with instant rise and a release of 0.97 per block.
//
// Thread contract: pure; audio threads.
#pragma once

#include <cmath>
#include <span>

namespace engine {

inline constexpr double kMeterRelease = 0.97;

// Sum of squares of the samples, in 64-bit floats.
inline double sumSquares(std::span<const float> x) noexcept {
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  return s;
}

// New envelope after a block whose RMS is `rms`.
inline double meterFollow(double env, double rms) noexcept {
  return rms > env ? rms : env * kMeterRelease;
}

}  // namespace engine
