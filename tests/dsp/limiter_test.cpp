/*
 * Checks the limiter bit for bit against a sample-by-sample reference of its gain law over loud,
 * quiet and silent stretches, then probes settling, a single spike, release recovery, reset and a
 * short right channel; it also checks the pan law. The reference, like the real limiter, carries
 * its gain across calls in env and reports the block's deepest gain as reduction.
 */
#include "dsp/limiter.h"

#include <gtest/gtest.h>

#include "dsp/pan_law.h"
#include "signals.h"

namespace dsp {
namespace {

constexpr double kLimiterRate = 48000;
// One-pole coefficients for a 0.5 ms attack and a 150 ms release: at 48 kHz these are exp(-1/24) ≈
// 0.9592 and exp(-1/7200), so 7200 release steps shrink the gap to the target by exactly 1/e.
const double kAttack = std::exp(-1 / (0.5 / 1000 * kLimiterRate));
const double kRelease = std::exp(-1 / (150.0 / 1000 * kLimiterRate));
// The ceiling, -0.3 dBFS, about 0.966 linear.
const double kThreshold = std::pow(10.0, -0.3 / 20);

// The limiter's law sample by sample, to check the block-wise shortcuts of
// the real one against.
struct ReferenceLimiter {
  double env = 1, reduction = 0;
  void process(std::span<float> l, std::span<float> r) {
    double g = env, m = 1;
    for (std::size_t i = 0; i < l.size(); ++i) {
      const double p = std::max(std::abs(double(l[i])), std::abs(double(r[i])));
      // The target uses the previous sample's gain: it drops to threshold/peak only if that gain
      // would let this peak exceed the ceiling, and silence (p = 0) always targets unity.
      const double t = g * p > kThreshold && p > 0 ? kThreshold / p : 1;
      // Falling gain moves by the attack coefficient and rising gain by the release one; g = 1 and
      // p = 2 give t ≈ 0.483 and one step to ≈ 0.979.
      g = g > t ? g * kAttack + (1 - kAttack) * t : g * kRelease + (1 - kRelease) * t;
      m = std::min(m, g);
      l[i] *= float(g);
      r[i] *= float(g);
    }
    env = g;
    // The deepest gain in the block as positive dB, and exactly 0 when the gain never fell below
    // 1.
    reduction = m < 1 ? -20 * std::log10(m) : 0;
  }
};

TEST(Limiter, FollowsItsLawOverLoudAndQuietStretches) {
  Limiter lim(kLimiterRate);
  ReferenceLimiter ref;
  for (int block = 0; block < 400; ++block) {
    // Loud, quiet and silent stretches, so the gain falls, recovers and rests.
    const float amp = block % 50 < 5 ? 1.8f : block % 50 < 20 ? 0.3f : 0.0f;
    auto l = testsig::noise(256, amp, block), r = testsig::noise(256, amp, block + 1000);
    auto rl = l, rr = r;
    lim.Process(l, r);
    ref.process(rl, rr);
    // Exact equality: the real limiter's block-wise work must reproduce the reference's floats and
    // reduction value.
    ASSERT_EQ(l, rl) << block;
    ASSERT_EQ(r, rr) << block;
    ASSERT_EQ(lim.ReductionDB(), ref.reduction) << block;
  }
}

TEST(Limiter, EdgeCases) {
  {
    Limiter lim(kLimiterRate);
    std::vector<float> l(48000, 1.0f), r(48000, 1.0f);
    lim.Process(l, r);
    EXPECT_NEAR(l.back(), kThreshold, 1e-6) << "settles at the ceiling";
    EXPECT_NEAR(lim.ReductionDB(), 0.3, 1e-6);
  }
  {
    Limiter lim(kLimiterRate);
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    l[10] = 2;
    lim.Process(l, r);
    // With no lookahead the spike at sample 10 gets a single attack step from unity, so it comes
    // out at about 2 × 0.979, above the ceiling.
    const double g = kAttack + (1 - kAttack) * kThreshold / 2;
    EXPECT_NEAR(g, 0.979, 0.001);
    EXPECT_EQ(l[10], 2 * float(g)) << "one attack step, not the ceiling";
    EXPECT_GT(l[10], kThreshold);
  }
  {
    // During silence the gain recovers with the release time constant.
    Limiter lim(kLimiterRate);
    std::vector<float> loud(4800, 4.0f), loudR = loud;
    lim.Process(loud, loudR);
    const double g0 = kThreshold / 4;
    EXPECT_NEAR(lim.ReductionDB(), -20 * std::log10(g0), 0.01);
    std::vector<float> quiet(7200, 0.0f), quietR = quiet;  // 150 ms
    lim.Process(quiet, quietR);
    const double before = lim.ReductionDB();
    lim.Process(quiet, quietR);
    // The first silent block's deepest gain is its first sample, one release step up from g0.
    EXPECT_NEAR(before, -20 * std::log10(g0 * kRelease + 1 - kRelease), 0.01);
    // After 150 ms the remaining reduction has fallen to 1/e of its depth.
    const double g150 = 1 - (1 - g0) * std::exp(-1.0);
    EXPECT_LT(lim.ReductionDB(), before) << "the reported reduction falls";
    // The second block's deepest gain is one release step above g150, since 7200 steps scale the
    // gap below unity by kRelease^7200 = 1/e.
    EXPECT_NEAR(lim.ReductionDB(), -20 * std::log10(1 - (1 - g150) * kRelease), 0.05);
    std::vector<float> probe(1, 0.0f), probeR = probe;
    lim.Reset();
    lim.Process(probe, probeR);
    EXPECT_EQ(lim.ReductionDB(), 0) << "reset returns the gain to unity";
  }
  {
    // A right list shorter than the left counts as silence where missing.
    Limiter lim(kLimiterRate);
    std::vector<float> l(8, 0.5f), r(3, 3.0f);
    lim.Process(l, r);
    EXPECT_LT(l[0], 0.5f);
    EXPECT_LT(r[2], 3.0f);
  }
}

// The cases fit a left gain cos θ and a right gain sin θ with θ = (pan + 1)·π/4, compared as exact
// floats.
TEST(PanGains, Law) {
  struct Case {
    double pan;
    StereoGains want;
  };
  const Case cases[] = {
      {-1, {1.0f, 0.0f}},
      {0, {0.70710677f, 0.70710677f}},
      {1, {static_cast<float>(std::cos(std::numbers::pi / 2)), 1.0f}},
      {2, {static_cast<float>(std::cos(3 * std::numbers::pi / 4)),
           static_cast<float>(std::sin(3 * std::numbers::pi / 4))}},
  };
  for (const auto& c : cases) {
    const auto g = PanGains(c.pan);
    EXPECT_EQ(g.left, c.want.left) << c.pan;
    EXPECT_EQ(g.right, c.want.right) << c.pan;
  }
  // Pan is not clamped: 2 carries the angle on to 3π/4, so the left gain turns negative.
  EXPECT_NEAR(PanGains(2).left, -0.7071, 1e-4);
  EXPECT_LT(PanGains(1).left, 1e-16);
}

}  // namespace
}  // namespace dsp
