// Small signal helpers shared by the filter tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace dsp::testsig {

inline std::vector<float> impulse(std::size_t n) {
  std::vector<float> x(n);
  if (n > 0) x[0] = 1;
  return x;
}

// Left response of a stereo block to a unit impulse on both sides (state
// cleared first); both sides must agree.
template <class Block>
std::vector<float> responseOf(Block& block, std::size_t n) {
  block.Reset();
  auto l = impulse(n), r = impulse(n);
  block.Process(l, r);
  EXPECT_EQ(l, r);
  return l;
}

inline std::vector<float> noise(std::size_t n, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = d(rng);
  return x;
}

// Largest difference between a float response and a reference, relative to
// the reference's peak.
inline double errorOfPeak(std::span<const float> got, std::span<const double> want) {
  double peak = 0, err = 0;
  for (double w : want) peak = std::max(peak, std::abs(w));
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    err = std::max(err, std::abs(double(got[i]) - want[i]));
  return err / peak;
}

// Magnitude in dB of an impulse response at f Hz (direct Fourier sum).
inline double magnitudeDB(std::span<const double> h, double f, double fs) {
  std::complex<double> sum;
  const double w = 2 * std::numbers::pi * f / fs;
  for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -w * double(n));
  return 20 * std::log10(std::abs(sum));
}

}  // namespace dsp::testsig
