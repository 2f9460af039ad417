// BS.1770 K-weighting (high shelf then high pass) for a stereo pair, in the
// sample-rate-independent form, fused so both channels and both stages run
// together in one pass.
//
// Thread contract: owned by one loudness meter; Reset and SumSquares run on
// its audio thread (no allocation, no lock).
#pragma once

#include <cstddef>

namespace dsp {

struct KStage {
  double b0, b1, b2, a1, a2;
};

// The two stages for `sampleRate`; the high-pass numerator is 1, -2, 1 unnormalised.
KStage DesignKShelf(double sampleRate) noexcept;
KStage DesignKHighpass(double sampleRate) noexcept;

class KWeighting {
 public:
  explicit KWeighting(double sampleRate) noexcept;
  void Reset() noexcept;

  // Weights n frames of l and r and returns the sum of the weighted squares
  // of both channels.
  double SumSquares(const float* l, const float* r, std::size_t n) noexcept;

 private:
  KStage s1_, s2_;
  // Transposed direct form II state per stage: [stage][z1 l, z1 r, z2 l, z2 r].
  double z_[2][4]{};
};

}  // namespace dsp
