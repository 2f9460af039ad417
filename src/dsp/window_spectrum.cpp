/*
 * Computes a Hann-windowed power spectrum of the newest ring samples. All buffers are allocated
 * once by the constructor and reused by each Analyze call.
 */
#include "dsp/window_spectrum.h"

#include <cmath>

#include "dsp/fft.h"

namespace dsp {

WindowSpectrum::WindowSpectrum()
    : window_(new double[kSize]),
      re_(new double[kSize]),
      im_(new double[kSize]),
      power_(new double[kBins]()),
      samples_(new float[kSize]) {
  for (std::size_t i = 0; i < kSize; ++i)
    window_[i] = 0.5 - 0.5 * std::cos(6.283185307179586 * static_cast<double>(i) / (kSize - 1));
}

bool WindowSpectrum::Analyze(const AnalysisRing& ring) noexcept {
  // When this returns false, power_ keeps its previous values.
  if (!ring.Latest({samples_.get(), kSize})) return false;
  for (std::size_t i = 0; i < kSize; ++i) {
    re_[i] = samples_[i] * window_[i];
    im_[i] = 0;
  }
  fft({re_.get(), kSize}, {im_.get(), kSize});
  // Only the lower half of the bins is kept, since for a real input the upper half mirrors it.
  for (std::size_t k = 0; k < kBins; ++k) power_[k] = (re_[k] * re_[k] + im_[k] * im_[k]) / 1048576.0;
  return true;
}

}  // namespace dsp
