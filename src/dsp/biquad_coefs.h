// Coefficients of one second-order section and their designs after the
// audio-EQ cookbook (R. Bristow-Johnson), in the exact variants the blocks use.
// Every coefficient is divided by a0; a0 itself is not stored.
//
// Thread contract: plain values and pure functions; any thread.
#pragma once

namespace dsp {

struct BiquadCoefs {
  double b0 = 0, b1 = 0, b2 = 0;
  double a1 = 0, a2 = 0;

  static constexpr BiquadCoefs identity() noexcept { return {1, 0, 0, 0, 0}; }
  bool finite() const noexcept;
  // Takes the design when it is finite; otherwise keeps the old coefficients
  // (a peaking design by octaves at 0 Hz or at Nyquist, or any at rate 0,
  // yields NaN).
  void update(const BiquadCoefs& design) noexcept {
    if (design.finite()) *this = design;
  }
  // Magnitude response in dB at w radians per sample; -120 when the
  // numerator or denominator vanishes.
  double magnitudeDB(double w) const noexcept;
  bool operator==(const BiquadCoefs&) const = default;
};

// Peaking section, bandwidth in octaves.
BiquadCoefs designPeaking(double fs, double f, double gainDB, double bwOctaves) noexcept;
// Peaking section, bandwidth as a quality factor.
BiquadCoefs designPeakingQ(double fs, double f, double gainDB, double q) noexcept;
// Shelves with shelf slope 1.
BiquadCoefs designLowShelf(double fs, double f, double gainDB) noexcept;
BiquadCoefs designHighShelf(double fs, double f, double gainDB) noexcept;
// Shelves whose transition is set by a quality factor.
BiquadCoefs designLowShelfQ(double fs, double f, double gainDB, double q) noexcept;
BiquadCoefs designHighShelfQ(double fs, double f, double gainDB, double q) noexcept;
BiquadCoefs designLowpass(double fs, double f, double q) noexcept;
BiquadCoefs designHighpass(double fs, double f, double q) noexcept;
BiquadCoefs designNotch(double fs, double f, double q) noexcept;

}  // namespace dsp
