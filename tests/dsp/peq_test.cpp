/*
 * Tests the parametric EQ block: its impulse response against sox, which filters take one of its
 * biquad sections, its preamp and predicted response, and when a section keeps or drops its state
 * on reconfiguration. Expected responses come from peqResponse, which cascades separately designed
 * biquads over an impulse. They test the design alone, without the block's sanitizing or its
 * section bookkeeping.
 */
#include "dsp/peq.h"

#include <gtest/gtest.h>

#include "reference_tools.h"
#include "signals.h"

namespace dsp {
namespace {

constexpr std::size_t kPeqN = 4096;

std::vector<float> responseOf(PEQ& peq, std::size_t n = kPeqN) { return testsig::responseOf(peq, n); }

// Runs each filter in list order over the same buffer, which serves as the left channel with an
// empty right. The filters are not sanitized here, so callers pass values that are already
// clamped.
std::vector<float> peqResponse(const std::vector<PEQFilter>& filters, double fs = 48000) {
  auto x = testsig::impulse(kPeqN);
  for (const auto& f : filters) {
    Biquad s;
    s.c = designPEQ(fs, f);
    s.ProcessStereo(x, {});
  }
  return x;
}

TEST(PEQ, TypesMatchSox) {
  const std::vector<PEQFilter> filters = {
      {true, "PK", 1000, 6, 2},     {true, "LS", 100, 4, 0.7},    {true, "HS", 6000, -3, 1},
      {true, "LP", 18000, 0, 0.7071}, {true, "HP", 40, 0, 0.5}, {true, "NO", 3000, 0, 10},
  };
  PEQ peq(48000);
  peq.Configure(filters, 0);
  // Each type maps to one sox effect: PK to equalizer, LS to bass, HS to treble, LP to lowpass, HP
  // to highpass and NO to bandreject, with q given as a quality factor.
  const auto ref = testref::soxImpulse(
      "equalizer 1000 2q 6 bass 4 100 0.7q treble -3 6000 1q lowpass 18000 0.7071q "
      "highpass 40 0.5q bandreject 3000 10q",
      48000, kPeqN);
  EXPECT_LT(testsig::errorOfPeak(responseOf(peq), ref), 5e-7);
}

TEST(PEQ, EdgeCases) {
  std::vector<PEQFilter> many;
  // Peaks from 100 to 12100 Hz with alternating ±3 dB; only the first 20 get sections.
  for (int i = 0; i < 25; ++i) many.push_back({true, "PK", 100.0 + 500 * i, i % 2 ? 3.0 : -3.0, 2});
  struct Case {
    const char* name;
    std::vector<PEQFilter> filters;
    int sections;
    std::vector<float> want;
  };
  const PEQFilter pk{true, "PK", 1000, 6, 2};
  // Peaks and shelves within a few thousandths of a dB of flat take no section, while LP, HP and
  // NO always do. A notch with q 0 is sanitized to q 10, and disabled filters take no slot. With
  // no sections the output equals the impulse exactly.
  const Case cases[] = {
      {"25 filters: first 20", many, 20,
       peqResponse(std::vector<PEQFilter>(many.begin(), many.begin() + 20))},
      {"lower-case and unknown types are PK",
       {{true, "pk", 1000, 6, 2}, {true, "BP", 500, -6, 2}},
       2,
       peqResponse({pk, {true, "PK", 500, -6, 2}})},
      {"PK at 0.005 dB takes no section", {{true, "PK", 1000, 0.005, 2}}, 0, testsig::impulse(kPeqN)},
      {"LS and HS near 0 dB take none", {{true, "LS", 100, -0.009, 1}, {true, "HS", 9000, 0, 1}}, 0,
       testsig::impulse(kPeqN)},
      {"LP, HP, NO take a section at 0 dB",
       {{true, "LP", 9000, 0, 0.7}, {true, "HP", 50, 0, 0.7}, {true, "NO", 2000, 0, 0}},
       3,
       peqResponse({{true, "LP", 9000, 0, 0.7}, {true, "HP", 50, 0, 0.7},
                      {true, "NO", 2000, 0, 10}})},
      {"disabled filters take none", {{false, "PK", 1000, 6, 2}, pk}, 1, peqResponse({pk})},
      {"frequency limits", {{true, "PK", 30000, 6, 2}, {true, "PK", 5, 6, 2}}, 2,
       peqResponse({{true, "PK", 21600, 6, 2}, {true, "PK", 10, 6, 2}})},
  };
  for (const auto& c : cases) {
    PEQ peq(48000);
    peq.Configure(c.filters, 0);
    EXPECT_EQ(peq.activeSections(), c.sections) << c.name;
    EXPECT_EQ(peq.Active(), c.sections > 0) << c.name;
    EXPECT_EQ(responseOf(peq), c.want) << c.name;
  }
}

TEST(PEQ, PreampAndResponse) {
  PEQ peq(48000);
  EXPECT_FALSE(peq.Active());
  peq.Configure({}, -30);
  // A -30 dB preamp is clamped to -24 dB and on its own makes the block active; each output sample
  // is then the input times the float gain.
  EXPECT_EQ(peq.preampLin(), std::pow(10.0, -24.0 / 20));
  EXPECT_TRUE(peq.Active());
  auto x = testsig::noise(256, 0.9f, 3), l = x, r = x;
  peq.Process(l, r);
  const auto g = static_cast<float>(std::pow(10.0, -24.0 / 20));
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(l[i], x[i] * g);
  // A preamp this close to 0 dB counts as none.
  peq.Configure({}, 0.0000001);
  EXPECT_FALSE(peq.Active());

  peq.Configure({}, -6);
  for (double f : {20.0, 1000.0, 20000.0}) EXPECT_NEAR(peq.ResponseDB(f), -6, 1e-12);

  const std::vector<PEQFilter> filters = {{true, "PK", 1000, 6, 2}, {true, "HS", 8000, -4, 0.7}};
  peq.Configure(filters, -2);
  const double w = 6.283185307179586 * 1000 / 48000;
  // ResponseDB adds the preamp to each section's magnitude in dB at w = 2π·1000/48000.
  EXPECT_DOUBLE_EQ(peq.ResponseDB(1000), -2 + designPEQ(48000, filters[0]).magnitudeDB(w) +
                                             designPEQ(48000, filters[1]).magnitudeDB(w));
}

// Feeds x through the block and returns the left output.
std::vector<float> runPeq(PEQ& peq, const std::vector<float>& x) {
  auto l = x, r = x;
  peq.Process(l, r);
  return l;
}

TEST(PEQ, SectionStateFollowsItsFilter) {
  const PEQFilter a{true, "PK", 200, 6, 1}, b{true, "LS", 3000, -5, 0.7};
  const auto warm = testsig::noise(512, 0.5f, 1), next = testsig::noise(512, 0.5f, 2);

  // Same list again: state kept, the output continues as if untouched.
  PEQ p1(48000), p2(48000);
  p1.Configure(std::vector{a, b}, 0);
  p2.Configure(std::vector{a, b}, 0);
  runPeq(p1, warm);
  runPeq(p2, warm);
  // p2 gets an identical list after warming up; matching p1, which was left alone, shows the
  // sections kept their state.
  p2.Configure(std::vector{a, b}, 0);
  EXPECT_EQ(runPeq(p1, next), runPeq(p2, next));

  // Retuning a filter in place keeps its state, like redesigning a section.
  PEQ retune(48000);
  retune.Configure(std::vector{a}, 0);
  // The manual biquad sees the same warm signal and then gets new coefficients without its state
  // being cleared, which the block's retuned section must match.
  Biquad manual;
  manual.c = designPEQ(48000, a);
  runPeq(retune, warm);
  auto ml = warm;
  manual.ProcessStereo(ml, {});
  PEQFilter a2 = a;
  a2.freq = 250;
  retune.Configure(std::vector{a2}, 0);
  manual.c = designPEQ(48000, a2);
  auto expect = next;
  manual.ProcessStereo(expect, {});
  EXPECT_EQ(runPeq(retune, next), expect);

  // Disabling the first filter moves the second into section 0: that section
  // starts clean instead of running b on a's state.
  PEQ moved(48000), fresh(48000);
  moved.Configure(std::vector{a, b}, 0);
  runPeq(moved, warm);
  PEQFilter aOff = a;
  aOff.on = false;
  // Section 0 held a's state, and b now moves into it; it must behave like a fresh block running b
  // alone.
  moved.Configure(std::vector{aOff, b}, 0);
  fresh.Configure(std::vector{b}, 0);
  EXPECT_EQ(runPeq(moved, next), runPeq(fresh, next));

  // Changing a filter's type also starts its section clean.
  PEQ retyped(48000), freshType(48000);
  retyped.Configure(std::vector{a}, 0);
  runPeq(retyped, warm);
  PEQFilter aHS = a;
  aHS.type = "HS";
  retyped.Configure(std::vector{aHS}, 0);
  freshType.Configure(std::vector{aHS}, 0);
  EXPECT_EQ(runPeq(retyped, next), runPeq(freshType, next));
}

}  // namespace
}  // namespace dsp
