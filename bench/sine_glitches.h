// Discontinuities of a recorded sine, for the live benchmarks that count
// glitches on the sound server: a sine obeys x[n] = 2cos(w)x[n-1] - x[n-2];
// a gap or a jump breaks it. Runs of broken samples count once.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

inline constexpr double kGlitchSineHz = 997.0;

inline int sineGlitches(const std::vector<float>& x, double rate = 48000.0) {
  const double c = 2 * std::cos(2 * std::numbers::pi * kGlitchSineHz / rate);
  int events = 0;
  bool inEvent = false;
  for (std::size_t n = 2; n < x.size(); ++n) {
    const bool bad = std::fabs(x[n] - (c * x[n - 1] - x[n - 2])) > 1e-3;
    if (bad && !inEvent) ++events;
    inEvent = bad;
  }
  return events;
}
