// The resampler's table, timing and allocation behaviour, and the drift
// controller's window and limit rules.
#include "engine/resample.h"

#include "base/rt.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using engine::sincResampler;

TEST(ResampleTable, PhasesSumToOneAndPeakWhereTheyShould) {
  for (const double fc : {0.92, 0.46, 0.95, 0.2}) {
    const sincResampler rs(fc);
    const auto t = rs.table();
    ASSERT_EQ(t.size(), 257u * 32);
    for (int p = 0; p <= 256; ++p) {
      const auto phase = t.subspan(static_cast<std::size_t>(p) * 32, 32);
      EXPECT_NEAR(std::accumulate(phase.begin(), phase.end(), 0.0), 1.0, 1e-6) << fc << " " << p;
      const auto peak = std::max_element(phase.begin(), phase.end()) - phase.begin();
      if (p == 0) {
        EXPECT_EQ(peak, 15) << fc;
      }
      if (p == 256) {
        EXPECT_EQ(peak, 16) << fc;
      }
    }
  }
}

TEST(ResampleTable, CutoffIsClampedSoEveryDesignIsFinite) {
  const struct {
    double asked, used;
  } cases[] = {
      {1.0, 0.95},
      {0.95, 0.95},
      {0.5, 0.5},
      {0.0, sincResampler::kMinCutoff},
      {-3.0, sincResampler::kMinCutoff},
      {std::numeric_limits<double>::quiet_NaN(), 0.95},
      {std::numeric_limits<double>::infinity(), 0.95},
  };
  const sincResampler ref(0.95);
  for (const auto& c : cases) {
    sincResampler rs(c.asked);
    EXPECT_EQ(rs.cutoff(), c.used) << c.asked;
    for (const float v : rs.table()) ASSERT_TRUE(std::isfinite(v)) << c.asked;
    if (c.used == 0.95) {
      EXPECT_TRUE(std::ranges::equal(rs.table(), ref.table())) << c.asked;
    }
  }
}

std::vector<float> ramp(std::size_t frames, float start) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[2 * i] = start + static_cast<float>(i);
    v[2 * i + 1] = -(start + static_cast<float>(i));
  }
  return v;
}

TEST(ResampleProcess, StepOneDelaysBySeventeenFrames) {
  sincResampler rs(0.95);
  std::vector<float> out;
  out.reserve(2 * 128);
  // A single impulse at input frame 3 comes out as the filter's phase 0,
  // centred on output frame 20.
  std::vector<float> in(2 * 64, 0.0f);
  in[2 * 3] = 1.0f;
  in[2 * 3 + 1] = -1.0f;
  rs.process(in, 1.0, out);
  ASSERT_EQ(out.size(), 2u * 65);
  const auto t = rs.table();
  for (int m = 0; m < 65; ++m) {
    const int k = 3 + 17 - m + 15;  // tap that sees input frame 3 at output m
    const float want = k >= 0 && k < 32 ? t[static_cast<std::size_t>(k)] : 0.0f;
    EXPECT_FLOAT_EQ(out[2 * m], want) << m;
    EXPECT_FLOAT_EQ(out[2 * m + 1], -want) << m;
  }
  out.clear();
  rs.process(ramp(50, 0), 1.0, out);
  EXPECT_EQ(out.size(), 2u * 50);
}

TEST(ResampleProcess, FrameCountsForStepsTable) {
  const struct {
    double step;
    std::size_t perCall, lo, hi;
  } cases[] = {
      {1.0, 100, 100, 100},
      {2.0, 100, 49, 51},
      {0.5, 100, 199, 201},
      {44100.0 / 48000, 441, 479, 481},
  };
  for (const auto& c : cases) {
    sincResampler rs(0.92);
    std::vector<float> out;
    out.reserve(2 * 2 * c.hi);
    rs.process(ramp(c.perCall, 0), c.step, out);
    for (int call = 0; call < 20; ++call) {
      out.clear();
      rs.process(ramp(c.perCall, 0), c.step, out);
      EXPECT_GE(out.size() / 2, c.lo) << c.step;
      EXPECT_LE(out.size() / 2, c.hi) << c.step;
    }
  }
}

TEST(ResampleProcess, FreshResamplerWithoutInputGivesOneSilentFrame) {
  sincResampler rs(0.92);
  std::vector<float> out;
  out.reserve(8);
  rs.process({}, 1.0, out);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f}));
}

TEST(ResampleProcess, DegenerateStepsAreClampedNotLooping) {
  for (const double step : {0.0, -1.0, 1e-12, std::numeric_limits<double>::quiet_NaN(), 1e9}) {
    sincResampler rs(0.92);
    std::vector<float> out;
    out.reserve(2 * (1000 * 64 + 64));
    for (int call = 0; call < 10; ++call) rs.process(ramp(100, 0), step, out);
    EXPECT_LE(out.size() / 2, 1000u * 64 + 64) << step;
  }
}

TEST(ResampleProcess, ResetRestartsTheHistory) {
  sincResampler rs(0.92);
  std::vector<float> out;
  out.reserve(2 * 1024);
  rs.process(ramp(300, 1), 0.7, out);
  rs.reset();
  out.clear();
  rs.process({}, 1.0, out);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f}));
}

// A caller's output list and the history keep their capacities: output that
// does not fit waits for the next call, input that does not fit is dropped,
// and nothing is allocated either way.
TEST(ResampleProcess, NeverGrowsItsLists) {
  sincResampler rs(0.92);
  rs.reserve(256);
  std::vector<float> out;
  out.reserve(2 * 10);
  const auto in = ramp(100, 0);
  const auto flood = ramp(100000, 0);
  std::size_t total = 0;
  testsupport::resetAudioAllocs();
  {
    base::AudioWork work;
    rs.process(in, 1.0, out);
    EXPECT_EQ(out.size(), 2u * 10) << "filled to capacity";
    total += out.size() / 2;
    for (int call = 0; call < 20; ++call) {
      out.clear();
      rs.process({}, 1.0, out);
      total += out.size() / 2;
    }
    // Far more than the history holds: only what fits is taken.
    out.clear();
    rs.process(flood, 0.25, out);
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  EXPECT_EQ(out.capacity(), 2u * 10);
  EXPECT_EQ(total, 101u) << "every frame the input allowed, none lost";
}

TEST(ResampleProcess, NoAllocationInSteadyState) {
  sincResampler rs(0.92);
  rs.reserve(2048);
  std::vector<float> out;
  out.reserve(2 * 4096);
  const auto in = ramp(1024, 0);
  testsupport::resetAudioAllocs();
  {
    base::AudioWork work;
    for (int call = 0; call < 200; ++call) {
      out.clear();
      rs.process(std::span(in).first(2 * (static_cast<std::size_t>(call) % 1024)),
                 0.5 + (call % 7) * 0.25, out);
    }
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

// ---- drift controller -------------------------------------------------------

TEST(DriftCtl, GainsFollowTheEngineRate) {
  const engine::driftCtl d(48000);
  EXPECT_NEAR(d.kp(), 1.0908307824964560e-06, 1e-20);
  EXPECT_NEAR(d.ki(), 1.4278941552501967e-08, 1e-22);
  EXPECT_EQ(d.target(), -1);
  EXPECT_EQ(d.corr(), 0);
}

// Observations of a constant fill, four per second (exact in binary, so
// windows close after exactly 4 s).
void feed(engine::driftCtl& d, double fill, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 4); ++i) d.observe(fill, 0.25);
}

TEST(DriftCtl, FirstWindowSetsTargetCeilingLimits) {
  const struct {
    double fill, ceil, target;
  } cases[] = {{2000, 0, 2000}, {2000, 1500, 1500}, {1000, 1500, 1000}};
  for (const auto& c : cases) {
    engine::driftCtl d(48000);
    d.setCeil(c.ceil);
    feed(d, c.fill, 3.75);
    EXPECT_EQ(d.target(), -1);
    feed(d, c.fill, 0.25);
    EXPECT_NEAR(d.target(), c.target, 1e-9);
    EXPECT_EQ(d.corr(), 0);
  }
}

TEST(DriftCtl, IntegralAloneWhenOnTargetAndFrozenAtTheLimit) {
  engine::driftCtl d(48000);
  feed(d, 1000, 4.0);  // target 1000
  feed(d, 1100, 4.0);  // err 100 over 4 s
  const double integ = 100 * 4.0;
  EXPECT_NEAR(d.integ(), integ, 1e-6);
  EXPECT_NEAR(d.corr(), d.kp() * 100 + d.ki() * integ, 1e-15);
  feed(d, 1000, 4.0);  // on target: the integral alone
  EXPECT_NEAR(d.corr(), d.ki() * integ, 1e-15);
  feed(d, 5000, 4.0);  // asks for more than +1000 ppm
  EXPECT_EQ(d.corr(), 0.001);
  EXPECT_NEAR(d.integ(), integ, 1e-6);
  feed(d, -5000, 4.0);
  EXPECT_EQ(d.corr(), -0.001);
  EXPECT_NEAR(d.integ(), integ, 1e-6);
  feed(d, 1000, 4.0);  // leaves the limit as soon as the error shrinks
  EXPECT_NEAR(d.corr(), d.ki() * integ, 1e-15);
}

TEST(DriftCtl, RebaseChoosesTheTargetAgainAndKeepsTheCorrection) {
  engine::driftCtl d(48000);
  feed(d, 1000, 4.0);
  feed(d, 1200, 4.0);
  const double corr = d.corr(), integ = d.integ();
  feed(d, 1200, 2.0);
  d.rebase();
  EXPECT_EQ(d.target(), -1);
  feed(d, 3000, 4.0);
  EXPECT_NEAR(d.target(), 3000, 1e-9);
  EXPECT_EQ(d.corr(), corr);
  EXPECT_EQ(d.integ(), integ);
  d.observe(std::numeric_limits<double>::quiet_NaN(), 0.25);
  feed(d, 3000, 4.0);
  EXPECT_TRUE(std::isfinite(d.corr()));
}

}  // namespace
