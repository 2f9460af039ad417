// Constant-power pan law of the channel strip.
//
// Thread contract: pure; any thread, audio threads included.
#pragma once

#include <cmath>
#include <numbers>

namespace dsp {

struct StereoGains {
  float left = 0, right = 0;
};

// Pan -1 (left) .. +1 (right): angle (pan + 1) * pi / 4, left = cos, right =
// sin; 0 gives -3 dB on each side. Pan is not limited here: the caller passes
// -1..+1 (values beyond mirror the law, e.g. 2 inverts the left side).
inline StereoGains PanGains(double pan) noexcept {
  const double angle = (pan + 1) * std::numbers::pi / 4;
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

}  // namespace dsp
