/*
 * Tests EQ. Modes 1 to 4 choose layouts of 2, 3, 11 and 31 bands; any other mode is off. Impulse
 * responses are checked against sox renderings and against chains of single designed sections. The
 * edge cases cover the 0.45 fs frequency cap, gain clamping, short and long gain lists, tiny and
 * NaN gains, the tapered ImpulseResponse, and Configure keeping filter state while Reset clears
 * it.
 */
#include "dsp/eq.h"

#include <gtest/gtest.h>

#include <limits>

#include "dsp/band_freqs.h"
#include "reference_tools.h"
#include "signals.h"

namespace dsp {
namespace {

using testref::num;

constexpr std::size_t kN = 4096;

std::vector<float> responseOf(EQ& eq, std::size_t n = kN) { return testsig::responseOf(eq, n); }

// Runs an impulse through fresh Biquads in the order given, each holding only the listed
// coefficients, and returns the summed chain's response on one channel.
std::vector<float> chainResponse(std::initializer_list<BiquadCoefs> chain, std::size_t n = kN) {
  auto x = testsig::impulse(n);
  for (const auto& c : chain) {
    Biquad s;
    s.c = c;
    s.ProcessStereo(x, {});
  }
  return x;
}

TEST(EQ, ModesMatchSox) {
  const double third = 0.3333333333333333;
  struct Case {
    const char* name;
    double fs;
    int mode;
    std::vector<double> gains;
    std::string sox;
  };
  std::string bands11, bands31;
  std::vector<double> g11, g31;
  for (std::size_t i = 0; i < kBandFreqs11.size(); ++i) {
    // Eleven-band gains: every third band gets +4.5 dB and the others get -3 dB.
    g11.push_back(i % 3 == 0 ? 4.5 : -3);
    bands11 += " equalizer " + num(kBandFreqs11[i]) + " 1o " + num(g11.back());
  }
  for (std::size_t i = 0; i < kBandFreqs31.size(); ++i) {
    g31.push_back(i % 2 ? 2.5 : -2);
    // At 44.1 kHz, third-octave centres above 19845 Hz (0.45 × 44100) are moved down in the sox
    // command to match the cap the EQ applies.
    const double f = std::min(kBandFreqs31[i], 0.45 * 44100);
    bands31 += " equalizer " + num(f) + " " + num(third) + "o " + num(g31.back());
  }
  const Case cases[] = {
      {"two bands", 48000, 1, {6, -4}, "bass 6 80 1s treble -4 8000 1s"},
      {"three bands", 48000, 2, {-3, 5, 2}, "bass -3 80 1s equalizer 1000 1.5o 5 treble 2 8000 1s"},
      {"eleven bands", 48000, 3, g11, bands11},
      {"31 bands at 44.1k", 44100, 4, g31, bands31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EQ eq(c.fs);
    eq.Configure(c.mode, c.gains);
    // Every section narrows to float on the way, so the error grows with the
    // number of sections; sox's 32-bit integers add their own.
    const double tol = c.mode >= 3 ? 1e-6 : 2e-7;
    EXPECT_LT(testsig::errorOfPeak(responseOf(eq), testref::soxImpulse(c.sox, c.fs, kN)), tol);
  }
}

TEST(EQ, EdgeCases) {
  const double third = 0.3333333333333333;
  struct Case {
    const char* name;
    double fs;
    int mode;
    std::vector<double> gains;
    std::vector<float> want;  // computed from single sections
  };
  std::vector<double> only30(31, 0.0);
  only30[30] = 6;
  std::vector<double> only10(11, 0.0);
  only10[10] = 6;
  // A bare impulse: any configuration that bypasses the EQ must return it unchanged.
  const std::vector<float> unchanged = testsig::impulse(kN);
  const Case cases[] = {
      {"31 bands cap at 0.45 fs", 44100, 4, only30,
       chainResponse({designPeaking(44100, 19845, 6, third)})},
      {"31 bands uncapped at 48k", 48000, 4, only30,
       chainResponse({designPeaking(48000, 20000, 6, third)})},
      {"11 bands never capped", 44100, 3, only10,
       chainResponse({designPeaking(44100, 20000, 6, 1)})},
      {"gains clamp to +-12", 48000, 2, {15, -20, 0},
       chainResponse({designLowShelf(48000, 80, 12), designPeaking(48000, 1000, -12, 1.5)})},
      {"short list: missing bands 0 dB", 48000, 3, {3},
       chainResponse({designPeaking(48000, 32, 3, 1)})},
      {"mode 1 uses two entries", 48000, 1, {0, 0, 9, 9, 9},
       unchanged},
      {"0.005 dB skipped", 48000, 3, {0.005, -0.005}, unchanged},
      {"0.01 dB processed", 48000, 3, {0, 0.01},
       chainResponse({designPeaking(48000, 64, 0.01, 1)})},
      {"-0.01 dB processed", 48000, 3, {0, 0, -0.01},
       chainResponse({designPeaking(48000, 125, -0.01, 1)})},
      {"NaN gain counts as 0 dB", 48000, 3, {std::numeric_limits<double>::quiet_NaN()}, unchanged},
      {"mode 7 is off", 48000, 7, {12, 12, 12}, unchanged},
      {"mode -1 is off", 48000, -1, {12, 12, 12}, unchanged},
      {"mode 0 is off", 48000, 0, {12, 12, 12}, unchanged},
  };
  for (const auto& c : cases) {
    EQ eq(c.fs);
    eq.Configure(c.mode, c.gains);
    EXPECT_EQ(responseOf(eq), c.want) << c.name;
  }
  EQ eq(48000);
  // Forty +20 dB gains in the 31-band mode: the stored gain for band 30 reads back clamped to 12.
  std::vector<double> many(40, 20.0);
  eq.Configure(4, many);
  EXPECT_EQ(eq.gains()[30], 12);
  EXPECT_EQ(eq.mode(), 4);
}

TEST(EQ, ImpulseResponse) {
  EQ off(48000);
  off.Configure(0, {});
  // An off EQ returns n samples of a plain impulse, and nothing at all for n = 0.
  EXPECT_TRUE(off.ImpulseResponse(0).empty());
  EXPECT_EQ(off.ImpulseResponse(1), std::vector<float>{1.0f});
  EXPECT_EQ(off.ImpulseResponse(100), testsig::impulse(100));

  EQ eq(48000);
  eq.Configure(2, std::vector<double>{3, -6, 9});
  // m = 100, so the last 100 samples are tapered.
  const std::size_t n = 1000, m = n / 10;
  auto ir = eq.ImpulseResponse(n);
  auto plain = responseOf(eq, n);
  ASSERT_EQ(ir.size(), n);
  // Up to the taper, the response matches a plain impulse run through Process.
  for (std::size_t i = 0; i < n - m; ++i) ASSERT_EQ(ir[i], plain[i]) << i;
  for (std::size_t k = 0; k < m; ++k) {
    // A raised-cosine fade. At k = m − 1 the angle reaches π, so w = 0 and the final sample is
    // exactly zero.
    const double w = 0.5 * (1 + std::cos(std::numbers::pi * double(k + 1) / double(m)));
    ASSERT_EQ(ir[n - m + k], static_cast<float>(plain[n - m + k] * w)) << k;
  }
  EXPECT_EQ(ir.back(), 0.0f);
  // The block starts clean after an impulse response, as a fresh one would.
  EXPECT_EQ(responseOf(eq, n), plain);
}

TEST(EQ, ConfigureKeepsStateResetClearsIt) {
  const std::vector<double> gains = {4, -4, 4, -4, 4, -4, 4, -4, 4, -4, 4};
  EQ a(48000), b(48000);
  a.Configure(3, gains);
  b.Configure(3, gains);
  auto x = testsig::noise(512, 0.5f, 7);
  auto la = x, ra = x, lb = x, rb = x;
  a.Process(la, ra);
  b.Process(lb, rb);
  b.Configure(3, gains);  // same list again: no click
  auto y = testsig::noise(512, 0.5f, 8);
  auto la2 = y, ra2 = y, lb2 = y, rb2 = y;
  a.Process(la2, ra2);
  b.Process(lb2, rb2);
  // Configuring b again with the same list kept its filter state, so it matches a, which was never
  // reconfigured.
  EXPECT_EQ(la2, lb2);

  b.Reset();  // carried out by the next Process
  EQ fresh(48000);
  fresh.Configure(3, gains);
  auto lb3 = y, rb3 = y, lf = y, rf = y;
  b.Process(lb3, rb3);
  fresh.Process(lf, rf);
  // The Reset takes effect in b's next Process, so b's output matches a freshly configured EQ fed
  // the same noise.
  EXPECT_EQ(lb3, lf);
}

}  // namespace
}  // namespace dsp
