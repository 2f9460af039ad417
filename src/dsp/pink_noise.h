// Test noise for the automatic equalisation: Paul Kellet's refined pink
// filter over a seeded uniform generator.
//
// Thread contract: built on a control thread; Fill runs on the one bus audio
// thread that plays it (no allocation, no lock).
#pragma once

#include <cstdint>
#include <span>

namespace dsp {

class PinkNoise {
 public:
  explicit PinkNoise(std::uint64_t seed) noexcept;

  // Writes the same pink sample to left[i] and right[i] for i below the
  // shorter length, scaled by `level` (0 writes zeros but still advances).
  void Fill(std::span<float> left, std::span<float> right, double level) noexcept;

 private:
  double uniform() noexcept;  // [0, 1)

  std::uint64_t rng_;
  double b0_ = 0, b1_ = 0, b2_ = 0, b3_ = 0, b4_ = 0, b5_ = 0, b6_ = 0;
};

}  // namespace dsp
