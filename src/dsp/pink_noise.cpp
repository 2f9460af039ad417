/*
 * Makes pink test noise. A 64-bit counter-based generator gives uniform values, which become white
 * samples in -1..1, and seven filter states in b0_..b6_ shape them into pink noise. The states
 * carry over from one Fill call to the next, so the noise continues across blocks, and Fill writes
 * each sample to both channels.
 */
#include "dsp/pink_noise.h"

#include <algorithm>
#include <cstddef>

namespace dsp {

PinkNoise::PinkNoise(std::uint64_t seed) noexcept : rng_(seed) {}

// splitmix64: every seed, zero included, gives a full-period stream.
double PinkNoise::uniform() noexcept {
  std::uint64_t z = (rng_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  // The top 53 bits scaled by 2^-53 give a double in [0, 1): the largest value is (2^53 - 1) /
  // 2^53, so the result never reaches 1.
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

void PinkNoise::Fill(std::span<float> left, std::span<float> right, double level) noexcept {
  // Only the shorter span is written, and any extra samples in the longer one are left as they
  // were.
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double white = 2.0 * uniform() - 1.0;
    b0_ = 0.99886 * b0_ + 0.0555179 * white;
    b1_ = 0.99332 * b1_ + 0.0750759 * white;
    b2_ = 0.969 * b2_ + 0.153852 * white;
    b3_ = 0.8665 * b3_ + 0.3104856 * white;
    b4_ = 0.55 * b4_ + 0.5329522 * white;
    b5_ = -0.7616 * b5_ - 0.016898 * white;
    // This sum reads b6_ before the next line updates it, so each output takes the previous
    // sample's white term.
    const double pink = b0_ + b1_ + b2_ + b3_ + b4_ + b5_ + b6_ + 0.5362 * white;
    b6_ = 0.115926 * white;
    const auto out = static_cast<float>(pink * 0.11 * level);
    left[i] = out;
    right[i] = out;
  }
}

}  // namespace dsp
