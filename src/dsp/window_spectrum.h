// Power spectrum of the newest 4096 samples of an analysis ring: Hann window
// 0.5 - 0.5*cos(2*pi*i/4095), forward FFT, |X[k]|^2 / 1024^2 for the bins
// 0..2047 (a full-scale sine centred on a bin reads about 0 dB).
//
// Thread contract: owns its work areas; one caller at a time (its owner
// serialises), never an audio thread. No allocation after construction.
#pragma once

#include <memory>
#include <span>

#include "dsp/analysis_ring.h"

namespace dsp {

class WindowSpectrum {
 public:
  static constexpr std::size_t kSize = 4096;
  static constexpr std::size_t kBins = kSize / 2;

  WindowSpectrum();

  // False (and the spectrum untouched) while the ring holds fewer than
  // kSize samples.
  bool Analyze(const AnalysisRing& ring) noexcept;
  std::span<const double> power() const noexcept { return {power_.get(), kBins}; }

 private:
  std::unique_ptr<double[]> window_, re_, im_, power_;
  std::unique_ptr<float[]> samples_;
};

}  // namespace dsp
