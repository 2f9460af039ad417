// True-peak detector: 4x oversampling by a 48-tap windowed-sinc polyphase
// interpolator (4 phases of 12 taps, each phase normalised to unity DC gain),
// peak magnitude of the interpolated signal.
//
// Thread contract: owned by one loudness meter; Reset and Run are called only
// by the meter's audio thread (no allocation, no lock).
#pragma once

#include <array>
#include <span>

namespace dsp {

class TruePeak {
 public:
  static constexpr int kChannels = 2;
  static constexpr int kPhases = 4;
  static constexpr int kTaps = 12;

  TruePeak() noexcept;
  void Reset() noexcept;

  // Feeds `x` (finite samples) to channel `ch` and returns the largest
  // interpolated magnitude among them (0 for an empty span).
  float Run(int ch, std::span<const float> x) noexcept;

  // The designed taps, tap k of phase p at [p][k] (k = 0 weighs the newest sample).
  const std::array<std::array<double, kTaps>, kPhases>& taps() const noexcept { return taps_; }

 private:
  float interpolate(int p, const float* newest) const noexcept;

  std::array<std::array<double, kTaps>, kPhases> taps_{};
  // Single-precision copy, each tap repeated four times: tapSplat_[k][p][j]
  // is tap k of phase p, so one vector multiply weighs four consecutive
  // samples. Single precision keeps four lanes in one SIMD register; its
  // error (< 1e-6 relative) is far below any meter resolution.
  alignas(16) float tapSplat_[kTaps][kPhases][4]{};
  // Per channel the last kTaps - 1 samples, oldest first.
  float hist_[kChannels][kTaps - 1]{};
};

}  // namespace dsp
