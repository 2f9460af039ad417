/*
 * Turns the windowed spectrum of the newest samples into 31 band levels. The constructor maps each
 * band's centre frequency to an inclusive range of FFT bins. Analyze sums the power of those bins
 * per band, converts the sum to dB and, unless raw, applies ballistics kept in smooth_ from call
 * to call.
 */
#include "dsp/rta.h"

#include <algorithm>
#include <cmath>

#include "dsp/band_freqs.h"

namespace dsp {

RTA::RTA(double sampleRate) {
  const double res = sampleRate * 0.000244140625;  // sampleRate / 4096
  for (int b = 0; b < kBands; ++b) {
    const double f = kBandFreqs31[b];
    // Band edges lie a sixth of an octave either side of the centre. For example, at 48 kHz res is
    // 11.72 Hz, so a 1 kHz band runs from ceil(890.9 / 11.72) = 77 to floor(1122.5 / 11.72) = 95.
    int lo = static_cast<int>(std::ceil(f * std::pow(2.0, -1.0 / 6.0) / res));
    int hi = static_cast<int>(std::floor(f * std::pow(2.0, 1.0 / 6.0) / res));
    // Bin 0, the DC bin, is never part of a band.
    lo = std::max(lo, 1);
    hi = std::min(hi, static_cast<int>(WindowSpectrum::kBins) - 1);
    binLo_[b] = lo;
    // In a narrow low band the ceiling can pass the floor, so hi is raised to lo and every band
    // still reads at least one bin.
    binHi_[b] = std::max(hi, lo);
  }
  smooth_.fill(-90);
}

RTA::Levels RTA::Analyze(bool raw) {
  Levels out;
  out.fill(-90);
  std::lock_guard lock(mu_);
  if (!spectrum_.Analyze(ring_)) return out;
  const auto power = spectrum_.power();
  for (int b = 0; b < kBands; ++b) {
    double p = 0;
    // A band past Nyquist (rates below 40 kHz) reads silence.
    if (binLo_[b] < static_cast<int>(power.size()))
      for (int k = binLo_[b]; k <= binHi_[b]; ++k) p += power[k];
    const double level = p <= 1e-9 ? -90.0 : std::clamp(10.0 * std::log10(p), -90.0, 0.0);
    if (raw) {
      out[b] = level;
      continue;
    }
    double s = smooth_[b];
    // For example, with s at -60 and a new level of -20, the rise covers 60 % of the gap and s
    // becomes -36; with a new level of -80, the fall is limited and s becomes -62.5.
    s = level > s ? s + 0.6 * (level - s) : std::max(level, s - 2.5);
    smooth_[b] = out[b] = std::max(s, -90.0);
  }
  return out;
}

}  // namespace dsp
