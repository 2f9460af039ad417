#include "dsp/gain_ramp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Gains the ramp applies, sample by sample, to a constant 1 on both sides.
std::vector<float> gains(dsp::GainRamp& g, std::size_t n, float left, float right, std::vector<float>* rightOut = nullptr) {
  std::vector<float> L(n, 1.0f), R(n, 1.0f);
  g.Process(L, R, left, right);
  if (rightOut) *rightOut = R;
  return L;
}

TEST(GainRamp, GlidesToEachNewGain) {
  dsp::GainRamp g(4);
  // The first gain applies at once.
  EXPECT_EQ(gains(g, 3, 0.5f, 0.5f), (std::vector<float>{0.5f, 0.5f, 0.5f}));
  // A change glides in 4 frames, across blocks, and then holds exactly.
  std::vector<float> r;
  EXPECT_EQ(gains(g, 2, 1.0f, 0.0f, &r), (std::vector<float>{0.625f, 0.75f}));
  EXPECT_EQ(r, (std::vector<float>{0.375f, 0.25f}));
  // Same target in the next block: the glide goes on.
  EXPECT_EQ(gains(g, 4, 1.0f, 0.0f, &r), (std::vector<float>{0.875f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(r, (std::vector<float>{0.125f, 0.0f, 0.0f, 0.0f}));
  // A change in the middle of a glide starts from where the gain is.
  gains(g, 2, 0.0f, 0.0f);  // 1 -> 0.75 -> 0.5
  EXPECT_EQ(gains(g, 4, 1.0f, 0.0f), (std::vector<float>{0.625f, 0.75f, 0.875f, 1.0f}));
}

TEST(GainRamp, NoStepLargerThanOneGlideSlice) {
  // A fader moved 1 dB every 4320 frames (a held hotkey at 90 ms) on a DC
  // signal: each sample moves at most a 480th of a step.
  dsp::GainRamp g;
  float gain = 1.0f, last = 1.0f, worst = 0.0f;
  for (int step = 0; step < 10; ++step) {
    for (int block = 0; block < 9; ++block) {
      std::vector<float> L(480, 1.0f), R(480, 1.0f);
      g.Process(L, R, gain, gain);
      for (float x : L) {
        worst = std::max(worst, std::abs(x - last));
        last = x;
      }
    }
    gain *= 0.891f;
  }
  EXPECT_LT(worst, 0.11f / 480 * 1.01f);
}

}  // namespace
