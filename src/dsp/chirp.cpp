/*
 * Generates the alignment sweep and finds where it arrives in a recording. BuildChirp writes each
 * sample from a closed-form phase and applies fades at both ends. FindChirpArrival zero-pads both
 * signals, multiplies their spectra with the reference reversed so that the product is a
 * cross-correlation, and scans only the lags where the whole reference fits inside the recording.
 */
#include "dsp/chirp.h"

#include <cmath>
#include <cstddef>

#include "dsp/fft.h"

namespace dsp {

std::vector<float> BuildChirp(int sampleRate) {
  if (sampleRate <= 0) return {};
  const double rate = sampleRate;
  // Example: at 48000 Hz the sweep is 19200 samples and each fade 240; the casts truncate.
  const auto n = static_cast<std::size_t>(0.4 * rate);
  const auto fade = static_cast<std::size_t>(0.005 * rate);
  constexpr double kT = 0.4;
  const double span = std::log(6000.0 / 300.0);
  constexpr double kPhaseScale = 753.9822368615504;  // 2*pi * 300 Hz * 0.4 s
  constexpr double kPi = 3.141592653589793;

  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The derivative of this phase is 2π·300·e^(t·span/kT): 300 Hz at t = 0 and 6000 Hz at t = kT.
    double v = 0.5 * std::sin(kPhaseScale / span * (std::exp(t * span / kT) - 1.0));
    if (i < fade) v *= 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(fade));
    // j counts from the end, so the same raised-cosine ramp is mirrored onto the last `fade`
    // samples.
    const std::size_t j = n - i - 1;
    if (j < fade) v *= 0.5 - 0.5 * std::cos(kPi * static_cast<double>(j) / static_cast<double>(fade));
    out[i] = static_cast<float>(v);
  }
  return out;
}

ChirpArrival FindChirpArrival(std::span<const float> recording, std::span<const float> reference) {
  const std::size_t nx = recording.size(), ny = reference.size();
  if (nx == 0 || ny == 0 || nx < ny) return {};
  std::size_t n = 1;
  while (n < nx + ny) n <<= 1;

  std::vector<double> aRe(n), aIm(n), bRe(n), bIm(n);
  for (std::size_t i = 0; i < nx; ++i) aRe[i] = recording[i];
  // Reversing the reference turns the spectral product (a convolution) into a correlation;
  // correlation lag k lands at index k + ny - 1.
  for (std::size_t i = 0; i < ny; ++i) bRe[ny - 1 - i] = reference[i];
  fft(aRe, aIm);
  fft(bRe, bIm);
  for (std::size_t k = 0; k < n; ++k) {
    const double re = aRe[k] * bRe[k] - aIm[k] * bIm[k];
    aIm[k] = aRe[k] * bIm[k] + aIm[k] * bRe[k];
    aRe[k] = re;
  }
  fft(aRe, aIm, true);

  const std::size_t lags = nx - ny + 1;
  double sum = 0, best = -1;
  std::size_t bestLag = 0;
  for (std::size_t k = 0; k < lags; ++k) {
    const double v = std::fabs(aRe[k + ny - 1]);
    sum += v * v;
    if (v > best) {
      best = v;
      bestLag = k;
    }
  }
  const double rms = std::sqrt(sum / static_cast<double>(lags));
  // An all-zero recording leaves rms at 0, and the default {-1, 0} is returned instead of
  // dividing.
  if (rms == 0) return {};
  return {static_cast<std::int64_t>(bestLag), best / rms};
}

}  // namespace dsp
