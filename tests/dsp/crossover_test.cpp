/*
 * Tests the crossover filter against sox chains and against its own rules. Two-way pairs must sum
 * flat, and each mode and slope must match a chain of single lowpass and highpass sections. That
 * includes the clamping of frequencies and the sign of the 12 dB lowpass. Unknown mode names must
 * switch the block off, and a new Set must restart the filter state only when it changes the
 * resulting design.
 */
#include "dsp/crossover.h"

#include <gtest/gtest.h>

#include "reference_tools.h"
#include "signals.h"

namespace dsp {
namespace {

using testref::num;

constexpr std::size_t kXoverN = 16384;
// The Q of each of the two sections that together make a 24 dB slope.
constexpr double kQ24 = 0.7071067811865476;

std::vector<float> responseOf(Crossover& x, std::size_t n = kXoverN) { return testsig::responseOf(x, n); }

std::vector<float> runCrossover(Crossover& x, const std::vector<float>& in) {
  auto l = in, r = in;
  x.Process(l, r);
  return l;
}

// Builds one sox effect per Q. For example, "lowpass", 500 and two kQ24 values give two chained
// "lowpass 500 …q" effects.
std::string soxPasses(const char* kind, double f, std::initializer_list<double> qs) {
  std::string s;
  for (double q : qs) s += std::string(" ") + kind + " " + num(f) + " " + num(q) + "q";
  return s;
}

// A lowpass plus a highpass at the same frequency must add up to 0 dB within 0.001 dB, checked at
// every 1.25× step from 20 Hz. At 12 dB this works with the lowpass inverted, as the table below
// shows.
TEST(Crossover, TwoWaySumsFlat) {
  for (int slope : {12, 24, 48}) {
    Crossover lo, hi;
    lo.Set(48000, "lp", 1000, 0, slope);
    hi.Set(48000, "hp", 1000, 0, slope);
    const auto l = responseOf(lo), h = responseOf(hi);
    std::vector<double> sum(kXoverN);
    for (std::size_t i = 0; i < kXoverN; ++i) sum[i] = double(l[i]) + double(h[i]);
    for (double f = 20; f < 20000; f *= 1.25) {
      EXPECT_NEAR(testsig::magnitudeDB(sum, f, 48000), 0, 0.001) << "slope " << slope << " at " << f;
    }
  }
}

TEST(Crossover, MatchesSoxChains) {
  struct Case {
    const char* name;
    double sr;
    const char* mode;
    double f1, f2;
    int slope;
    std::string sox;
    double sign;
  };
  // The table encodes the design rules. A band-pass whose f2 is not above f1 runs its lowpass at
  // 4·f1 (2000 → 8000), capped at 20 kHz (6000 → 20000). Slope 36 is designed as 24, yet slope()
  // still reports 36. f1 is raised to at least 20 Hz and held at most 0.45·fs (44100 → 19845).
  const Case cases[] = {
      {"lp 24", 48000, "lp", 500, 0, 24, soxPasses("lowpass", 500, {kQ24, kQ24}), 1},
      {"hp 48", 48000, "hp", 2000, 0, 48,
       soxPasses("highpass", 2000, {0.5411961, 1.306563, 0.5411961, 1.306563}), 1},
      {"lp 12 inverted", 48000, "lp", 1000, 0, 12, soxPasses("lowpass", 1000, {0.5}), -1},
      {"hp 12 not inverted", 48000, "hp", 1000, 0, 12, soxPasses("highpass", 1000, {0.5}), 1},
      {"bp with f1 >= f2 runs to 4 f1", 48000, "bp", 2000, 1000, 24,
       soxPasses("highpass", 2000, {kQ24, kQ24}) + soxPasses("lowpass", 8000, {kQ24, kQ24}), 1},
      {"bp 12 keeps polarity", 48000, "bp", 300, 3000, 12,
       soxPasses("highpass", 300, {0.5}) + soxPasses("lowpass", 3000, {0.5}), 1},
      {"bp 6000/6000 caps f2 at 20 kHz", 48000, "bp", 6000, 6000, 24,
       soxPasses("highpass", 6000, {kQ24, kQ24}) + soxPasses("lowpass", 20000, {kQ24, kQ24}), 1},
      {"slope 36 designs 24", 48000, "hp", 150, 0, 36, soxPasses("highpass", 150, {kQ24, kQ24}), 1},
      {"f1 5 Hz raised to 20", 48000, "hp", 5, 0, 12, soxPasses("highpass", 20, {0.5}), 1},
      {"f1 30 kHz at 44.1k is 19845", 44100, "hp", 30000, 0, 24,
       soxPasses("highpass", 19845, {kQ24, kQ24}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Crossover x;
    x.Set(int(c.sr), c.mode, c.f1, c.f2, c.slope);
    EXPECT_EQ(x.slope(), c.slope);
    auto ref = testref::soxImpulse(c.sox, c.sr, 4096);
    // sign flips the sox reference for the inverted 12 dB lowpass.
    for (double& v : ref) v *= c.sign;
    EXPECT_LT(testsig::errorOfPeak(responseOf(x, 4096), ref), 5e-7);
  }
  // freq() reports the clamped frequency, not the requested one.
  Crossover x;
  x.Set(44100, "hp", 30000, 0, 24);
  EXPECT_EQ(x.freq(), 0.45 * 44100);
  x.Set(48000, "hp", 5, 0, 24);
  EXPECT_EQ(x.freq(), 20);
}

TEST(Crossover, UnknownModesSwitchOff) {
  // Only an exact mode name counts: different case, a trailing space or another word all switch
  // the crossover off. An off crossover passes the impulse unchanged.
  for (const char* mode : {"LP", "band", "", "lp "}) {
    Crossover x;
    x.Set(48000, "lp", 1000, 0, 24);
    EXPECT_TRUE(x.Active());
    x.Set(48000, mode, 1000, 0, 24);
    EXPECT_FALSE(x.Active()) << mode;
    EXPECT_EQ(x.mode(), "");
    EXPECT_EQ(responseOf(x, 64), testsig::impulse(64)) << mode;
  }
}

TEST(Crossover, StateRestartsOnlyWhenTheDesignChanges) {
  const auto warm = testsig::noise(512, 0.5f, 1), next = testsig::noise(512, 0.5f, 2);
  auto fresh = [&](const char* mode, double f1, double f2, int slope) {
    Crossover x;
    x.Set(48000, mode, f1, f2, slope);
    return runCrossover(x, next);
  };
  struct Case {
    const char* name;
    const char* mode;
    double f1, f2;
    int slope;
    bool restarts;
  };
  // restarts is true only when the effective design changes. An unused f2, or a slope that designs
  // the same sections, must keep the running state, checked against a, which was never set again.
  const Case cases[] = {
      {"same settings", "lp", 500, 0, 24, false},
      {"second frequency unused by lp", "lp", 500, 9000, 24, false},
      {"slope 36 designs as 24", "lp", 500, 0, 36, false},
      {"frequency", "lp", 600, 0, 24, true},
      {"slope", "lp", 500, 0, 48, true},
      {"mode", "hp", 500, 0, 24, true},
  };
  for (const auto& c : cases) {
    Crossover a, b;
    a.Set(48000, "lp", 500, 0, 24);
    b.Set(48000, "lp", 500, 0, 24);
    runCrossover(a, warm);
    runCrossover(b, warm);
    b.Set(48000, c.mode, c.f1, c.f2, c.slope);
    const auto got = runCrossover(b, next);
    // A restarted filter must match one built from scratch, so no warm-up history may remain.
    if (c.restarts) {
      EXPECT_EQ(got, fresh(c.mode, c.f1, c.f2, c.slope)) << c.name;
    } else {
      EXPECT_EQ(got, runCrossover(a, next)) << c.name;
    }
  }
  // Off and on again with the same settings starts clean.
  Crossover x;
  x.Set(48000, "lp", 500, 0, 24);
  runCrossover(x, warm);
  x.Set(48000, "off", 500, 0, 24);
  runCrossover(x, warm);
  x.Set(48000, "lp", 500, 0, 24);
  EXPECT_EQ(runCrossover(x, next), fresh("lp", 500, 0, 24));
}

}  // namespace
}  // namespace dsp
