// The section cascade against a plain one-section-at-a-time reference: the
// same output and state bit for bit, for both vector widths, whatever the
// number of sections and however the signal is cut into periods.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "dsp/biquad.h"
#include "signals.h"

namespace dsp {
namespace {

// Transposed direct form II, one section over one channel, in the obvious
// way.
struct RefSection {
  BiquadCoefs c;
  double z1 = 0, z2 = 0;
  void run(std::vector<float>& x) {
    for (float& v : x) {
      const double in = v;
      const double y = c.b0 * in + z1;
      z1 = c.b1 * in + z2 - c.a1 * y;
      z2 = c.b2 * in - c.a2 * y;
      v = static_cast<float>(y);
    }
  }
};

struct CascadeCase {
  std::string name;
  double fs;
  int sections;
  double gainDB;         // alternately boosted and cut
  double octaves;        // bandwidth of the peaking sections
  bool mixed;            // shelves, passes and notches among the peaks
  std::vector<int> periods;  // frames per call
};

// Section i of n, spread from 20 Hz to 20 kHz (kept below Nyquist).
BiquadCoefs designOf(const CascadeCase& c, int i) {
  const double f =
      std::min(20 * std::pow(1000.0, c.sections > 1 ? double(i) / (c.sections - 1) : 0.5),
               0.45 * c.fs);
  const double g = i % 2 ? c.gainDB : -c.gainDB;
  switch (c.mixed ? i % 6 : 0) {
    case 1: return designLowShelfQ(c.fs, f, g, 0.7);
    case 2: return designHighShelf(c.fs, f, g);
    case 3: return designHighpass(c.fs, f / 4, 0.7);
    case 4: return designNotch(c.fs, f, 8);
    case 5: return designLowpass(c.fs, std::max(f, 2000.0), 1.3);
    default: return designPeaking(c.fs, f, g, c.octaves);
  }
}

// Where two signals first differ in any bit, or "" when they are the same.
std::string firstDifference(const std::vector<float>& got, const std::vector<float>& want) {
  for (std::size_t i = 0; i < want.size(); ++i)
    if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]))
      return "frame " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
             std::to_string(want[i]);
  return "";
}

std::vector<CascadeCase> cases() {
  constexpr double kThird = 1.0 / 3;
  const std::vector<int> ones(37, 1), odd = {7, 1, 300, 33, 2, 1000, 5};
  std::vector<CascadeCase> t = {
      {"31 bands, 512-frame periods", 48000, 31, 6, kThird, false, {512, 512, 512}},
      {"31 bands +-12 dB, 1-frame periods", 44100, 31, 12, kThird, false, ones},
      {"31 bands at 96 kHz, odd periods", 96000, 31, 6, kThird, false, odd},
      {"11 bands", 48000, 11, 6, 1, false, {512, 1, 511}},
      {"11 bands +-12 dB, one long period", 44100, 11, 12, 1, false, {4096}},
      {"20 parametric filters", 48000, 20, 9, 1, true, {128, 3, 1, 700}},
      {"one section", 48000, 1, 6, 1, false, {1, 2, 3, 1000}},
  };
  // Every pass shape: a lone section, pairs with and without an odd one,
  // several passes.
  for (int n : {2, 3, 4, 5, 7, 12, 13, 14, 25})
    t.push_back({std::to_string(n) + " mixed sections", 44100, n, 9, 0.5, true, odd});
  return t;
}

void expectAllMatch() {
  for (const CascadeCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::size_t n = std::accumulate(c.periods.begin(), c.periods.end(), std::size_t{0});
    const auto left = testsig::noise(n, 0.5f, 7), right = testsig::noise(n, 0.5f, 8);

    std::vector<RefSection> refL(c.sections), refR(c.sections);
    std::vector<Biquad> sections(c.sections);
    std::vector<Biquad*> ptrs;
    for (int i = 0; i < c.sections; ++i) {
      refL[i].c = refR[i].c = sections[i].c = designOf(c, i);
      ptrs.push_back(&sections[i]);
    }
    auto wantL = left, wantR = right;
    for (auto& s : refL) s.run(wantL);
    for (auto& s : refR) s.run(wantR);

    auto gotL = left, gotR = right;
    std::size_t at = 0;
    for (int p : c.periods) {
      ProcessCascade(ptrs, std::span(gotL).subspan(at, p), std::span(gotR).subspan(at, p));
      at += p;
    }
    EXPECT_EQ(firstDifference(gotL, wantL), "");
    EXPECT_EQ(firstDifference(gotR, wantR), "");
    for (int i = 0; i < c.sections; ++i) {
      EXPECT_EQ(sections[i].z1l, refL[i].z1) << i;
      EXPECT_EQ(sections[i].z2l, refL[i].z2) << i;
      EXPECT_EQ(sections[i].z1r, refR[i].z1) << i;
      EXPECT_EQ(sections[i].z2r, refR[i].z2) << i;
    }
  }
}

TEST(Cascade, SSE2MatchesOneSectionAtATime) {
  UseWideVectors(false);
  expectAllMatch();
  UseWideVectors(true);
}

TEST(Cascade, AVXMatchesOneSectionAtATime) {
  if (!UseWideVectors(true)) GTEST_SKIP() << "no AVX on this processor";
  expectAllMatch();
}

}  // namespace
}  // namespace dsp
