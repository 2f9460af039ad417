/*
 * Turns filter settings (sample rate, frequency, gain, bandwidth or quality factor) into
 * second-order coefficients, and measures the magnitude response of a coefficient set. Each public
 * design first converts the frequency to radians per sample with omega and works out the bandwidth
 * term alpha. It then passes both to a private builder (peaking, low shelf, high shelf), or builds
 * the low-pass, high-pass or notch set inline. Every set is finished by normalised, which divides
 * by a0.
 */
#include "dsp/biquad_coefs.h"

#include <cmath>
#include <numbers>

namespace dsp {

namespace {

constexpr double kHalfLn2 = 0.34657359027997264;

// Example: f = 1000 at fs = 48000 gives 2π/48 ≈ 0.1309 rad per sample. A rate of 0 makes this
// non-finite, and so every coefficient built from it.
double omega(double fs, double f) { return 2 * std::numbers::pi * f / fs; }
// The amplitude A is the square root of the linear gain (dB over 40, not 20). For example, +12 dB
// gives A = 10^0.3 ≈ 1.995, and 0 dB gives A = 1.
double shelfAmp(double gainDB) { return std::pow(10.0, gainDB / 40); }
// Shelf slope 1: sqrt((A + 1/A)(1/S - 1) + 2) is sqrt(2).
double slope1Alpha(double w0) { return std::sin(w0) / 2 * std::sqrt(2.0); }
// Example: w0 = π/2 and q = 0.7071 give alpha ≈ 0.7071. A q of 0 makes alpha infinite and the
// design non-finite.
double qAlpha(double w0, double q) { return std::sin(w0) / (2 * q); }

// a0 is used up here, so the stored a1 and a2 belong to a denominator whose leading term is 1,
// which magnitudeDB assumes.
BiquadCoefs normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// b1 equals a1, and alpha is multiplied by A above and divided by A below. So the gain at w0 is A²
// (the full gainDB), and at 0 dB numerator and denominator match and the section passes everything
// unchanged.
BiquadCoefs peaking(double w0, double gainDB, double alpha) {
  const double a = shelfAmp(gainDB);
  const double cw = -2 * std::cos(w0);
  return normalised(1 + alpha * a, cw, 1 - alpha * a, 1 + alpha / a, cw, 1 - alpha / a);
}

// At gainDB 0 (A = 1) each numerator term equals its denominator term (b0 = a0 = 2 + s, b1 = a1 =
// -4c), so the shelf is flat.
BiquadCoefs lowShelf(double w0, double gainDB, double alpha) {
  const double a = shelfAmp(gainDB);
  const double c = std::cos(w0), s = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) - (a - 1) * c + s), 2 * a * ((a - 1) - (a + 1) * c),
                    a * ((a + 1) - (a - 1) * c - s), (a + 1) + (a - 1) * c + s,
                    -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - s);
}

// This mirrors lowShelf with the signs of the (A - 1)·cos terms and of the middle terms swapped,
// so the gain A² applies above w0 instead of below it.
BiquadCoefs highShelf(double w0, double gainDB, double alpha) {
  const double a = shelfAmp(gainDB);
  const double c = std::cos(w0), s = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) + (a - 1) * c + s), -2 * a * ((a - 1) + (a + 1) * c),
                    a * ((a + 1) + (a - 1) * c - s), (a + 1) - (a - 1) * c + s,
                    2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - s);
}

}  // namespace

bool BiquadCoefs::finite() const noexcept {
  return std::isfinite(b0) && std::isfinite(b1) && std::isfinite(b2) && std::isfinite(a1) &&
         std::isfinite(a2);
}

// Evaluates (b0 + b1·e^-jw + b2·e^-2jw) / (1 + a1·e^-jw + a2·e^-2jw). Only squared moduli are
// used, so the sign of the imaginary parts is irrelevant; the identity set gives num = den = 1,
// i.e. 0 dB.
double BiquadCoefs::magnitudeDB(double w) const noexcept {
  const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2 * w), s2 = std::sin(2 * w);
  const double nr = b0 + b1 * c1 + b2 * c2, ni = b1 * s1 + b2 * s2;
  const double dr = 1 + a1 * c1 + a2 * c2, di = a1 * s1 + a2 * s2;
  const double num = nr * nr + ni * ni, den = dr * dr + di * di;
  // The negated comparisons also catch NaN, which fails every comparison, and they keep log10 away
  // from zero.
  if (!(num > 0) || !(den > 0)) return -120;
  return 10 * std::log10(num / den);
}

BiquadCoefs designPeaking(double fs, double f, double gainDB, double bwOctaves) noexcept {
  const double w0 = omega(fs, f);
  // Example: fs 48000, f 1000, 1.5 octaves gives sinh(kHalfLn2·1.5·1.00286) ≈ 0.5453, so alpha ≈
  // 0.1305·0.5453 ≈ 0.0712.
  const double alpha = std::sin(w0) * std::sinh(kHalfLn2 * bwOctaves * w0 / std::sin(w0));
  return peaking(w0, gainDB, alpha);
}

BiquadCoefs designPeakingQ(double fs, double f, double gainDB, double q) noexcept {
  const double w0 = omega(fs, f);
  return peaking(w0, gainDB, qAlpha(w0, q));
}

BiquadCoefs designLowShelf(double fs, double f, double gainDB) noexcept {
  const double w0 = omega(fs, f);
  // Slope-1 alpha equals qAlpha with q = 1/√2.
  return lowShelf(w0, gainDB, slope1Alpha(w0));
}

BiquadCoefs designHighShelf(double fs, double f, double gainDB) noexcept {
  const double w0 = omega(fs, f);
  return highShelf(w0, gainDB, slope1Alpha(w0));
}

BiquadCoefs designLowShelfQ(double fs, double f, double gainDB, double q) noexcept {
  const double w0 = omega(fs, f);
  return lowShelf(w0, gainDB, qAlpha(w0, q));
}

BiquadCoefs designHighShelfQ(double fs, double f, double gainDB, double q) noexcept {
  const double w0 = omega(fs, f);
  return highShelf(w0, gainDB, qAlpha(w0, q));
}

BiquadCoefs designLowpass(double fs, double f, double q) noexcept {
  const double w0 = omega(fs, f), alpha = qAlpha(w0, q), c = std::cos(w0);
  // Numerator and denominator both sum to 2 - 2c, so the DC gain is exactly 1; b0 - b1 + b2 = 0
  // puts a double zero at Nyquist.
  return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

BiquadCoefs designHighpass(double fs, double f, double q) noexcept {
  const double w0 = omega(fs, f), alpha = qAlpha(w0, q), c = std::cos(w0);
  // Mirror of the low-pass: the gain at Nyquist is (2 + 2c)/(2 + 2c) = 1, and the numerator sums
  // to 0 at DC.
  return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

BiquadCoefs designNotch(double fs, double f, double q) noexcept {
  const double w0 = omega(fs, f), alpha = qAlpha(w0, q), c = std::cos(w0);
  // The numerator 1 - 2c·e^-jw + e^-2jw vanishes at w = w0, so in exact arithmetic the gain at f
  // is zero.
  return normalised(1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha);
}

}  // namespace dsp
