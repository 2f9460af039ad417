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

std::vector<float> resampleRamp(std::size_t frames, float start) {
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
  rs.process(resampleRamp(50, 0), 1.0, out);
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
    rs.process(resampleRamp(c.perCall, 0), c.step, out);
    for (int call = 0; call < 20; ++call) {
      out.clear();
      rs.process(resampleRamp(c.perCall, 0), c.step, out);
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
    for (int call = 0; call < 10; ++call) rs.process(resampleRamp(100, 0), step, out);
    EXPECT_LE(out.size() / 2, 1000u * 64 + 64) << step;
  }
}

TEST(ResampleProcess, ResetRestartsTheHistory) {
  sincResampler rs(0.92);
  std::vector<float> out;
  out.reserve(2 * 1024);
  rs.process(resampleRamp(300, 1), 0.7, out);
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
  const auto in = resampleRamp(100, 0);
  const auto flood = resampleRamp(100000, 0);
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
  const auto in = resampleRamp(1024, 0);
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

TEST(DriftCtl, FreshControllerKnowsNothingYet) {
  const engine::driftCtl d(48000);
  EXPECT_EQ(d.target(), -1);
  EXPECT_EQ(d.corr(), 0);
  EXPECT_EQ(d.rate(), 0);
  EXPECT_EQ(d.fs(), 48000);
}

// Observations of a constant fill, four per second (exact in binary, so
// windows close after exactly 4 s).
void feed(engine::driftCtl& d, double fill, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 4); ++i) d.observe(fill, 0.25);
}

// A ring whose producer runs `offset` (relative) faster than its reader,
// corrected by the controller: the fill moves at fs x (offset - corr).
struct Plant {
  engine::driftCtl& d;
  double fill;
  void run(double offset, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 4); ++i) {
      fill += d.fs() * (offset - d.corr()) * 0.25;
      d.observe(fill, 0.25);
    }
  }
};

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

// The first window measures the offset, chooses the level to hold (the
// ceiling at most) and makes up the offset at once; what the fill stands
// above or below its target is pulled back over about a minute.
TEST(DriftCtl, MeasuresTheOffsetAndPullsTheFillBack) {
  const struct {
    double offset, ceil;
  } cases[] = {{300e-6, 0}, {-700e-6, 0}, {0, 3000}, {5e-6, 3500}};
  for (const auto& c : cases) {
    engine::driftCtl d(48000);
    d.setCeil(c.ceil);
    Plant p{d, 4000};
    p.run(c.offset, 4);
    EXPECT_NEAR(d.rate(), c.offset, 1e-12) << c.offset;
    EXPECT_NEAR(d.corr(), c.offset, 1e-12) << c.offset;
    const double target = d.target();
    // The level at the window's end (read off its average), or the ceiling.
    EXPECT_NEAR(target, c.ceil > 0 ? c.ceil : p.fill, 5) << c.offset;
    p.run(c.offset, 4);
    const double pull = (p.fill - target) / (48000 * engine::driftCtl::kPullSec);
    EXPECT_NEAR(d.corr() - c.offset, pull, 0.05 * std::abs(pull) + 1e-9) << c.offset;
    p.run(c.offset, 600);
    EXPECT_NEAR(d.corr(), c.offset, 1e-7) << c.offset;
    EXPECT_NEAR(p.fill, target, 1) << c.offset;
  }
}

// An offset beyond reach gives exactly the limit; nothing winds up, so once
// the offset is within reach the correction settles on it.
TEST(DriftCtl, HoldsTheLimitWithoutWindingUp) {
  for (const double beyond : {2000e-6, -2000e-6}) {
    engine::driftCtl d(48000);
    Plant p{d, 4000};
    p.run(beyond, 40);
    EXPECT_EQ(d.corr(), std::copysign(engine::driftCtl::kMaxCorr, beyond));
    EXPECT_NEAR(d.rate(), beyond, 1e-9);
    p.run(200e-6, 900);
    EXPECT_NEAR(d.corr(), 200e-6, 1e-6) << beyond;
    EXPECT_NEAR(p.fill, d.target(), 20) << beyond;
  }
}

TEST(DriftCtl, RebaseChoosesTheTargetAgainAndKeepsTheCorrection) {
  engine::driftCtl d(48000);
  Plant p{d, 1000};
  p.run(100e-6, 12);
  const double corr = d.corr();
  ASSERT_NE(corr, 0);
  p.run(100e-6, 2);
  d.rebase();
  EXPECT_EQ(d.target(), -1);
  feed(d, 3000, 4.0);
  EXPECT_NEAR(d.target(), 3000, 1e-6);
  // The new line: a fill that stands still although the correction takes
  // frames out means the producer is that much faster, so the correction
  // stays.
  EXPECT_NEAR(d.rate(), corr, 1e-12);
  EXPECT_NEAR(d.corr(), corr, 1e-12);
  d.observe(std::numeric_limits<double>::quiet_NaN(), 0.25);
  d.observe(3000, -1);
  feed(d, 3000, 4.0);
  EXPECT_TRUE(std::isfinite(d.corr()));
}

}  // namespace
