/*
 * Tests ParseGraphicEQ, FormatGraphicEQ and MapGains. The parser prefers "GraphicEQ:" lines, in
 * any letter case and added together across lines, over plain frequency-and-gain lines. It returns
 * points sorted by frequency, with equal frequencies merged, within 10 to 40000 Hz. Fewer than two
 * points gives the kNoBands error. The formatter rounds gains to a tenth, and MapGains
 * interpolates in log frequency with clamping to ±12 dB.
 */
#include "dsp/geq_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/band_freqs.h"

namespace {

// The exact text the parser returns when too few points are found.
const std::string kNoBands = "no EQ bands found (expected a \"GraphicEQ:\" line or lines with frequency and gain)";

struct Pts {
  std::vector<double> f, g;
};

TEST(GraphicEQ, ParsesTheFormsItMeets) {
  const struct {
    const char* name;
    std::string text;
    Pts want;
  } cases[] = {
      {"comma decimals", "GraphicEQ: 20 -1; 25 -1,5; 31.5 0", {{20, 25, 31.5}, {-1, -1.5, 0}}},
      {"two lines add up", "GraphicEQ: 100 1; 200 2\ngraphiceq :1000 3", {{100, 200, 1000}, {1, 2, 3}}},
      {"GraphicEQ wins over plain lines", "100 5\nGraphicEQ: 100 1; 200 2\n300 4", {{100, 200}, {1, 2}}},
      {"GraphicEQ fields read any number", "  GRAPHICEQ: 1e3 +2; 2000 -1e0; 3000 x; 4000 1 2; 5 3; 50000 1; 40000 1",
       {{1000, 2000, 40000}, {2, -1, 1}}},
      {"plain lines", "100 2\n1000;-3\n5000,1 db\n2000 -3 dB\n", {{100, 1000, 5000}, {2, -3, 1}}},
      {"plain separators and comments", "# REW\n* APO\n\n 20\t-1 \n40 , 2,5 db \n100,5", {{20, 40, 100}, {-1, 2.5, 5}}},
      {"plain lines refuse exponents and signs on frequencies", "1e3 2\n+100 1\n10 0\n20 0", {{10, 20}, {0, 0}}},
      {"the last of equal frequencies wins", "1000 1\n500 0\n1000 2", {{500, 1000}, {0, 2}}},
      {"CRLF", "GraphicEQ: 20 -1; 25 2\r\n", {{20, 25}, {-1, 2}}},
  };
  for (const auto& c : cases) {
    const auto got = dsp::ParseGraphicEQ(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text;
    EXPECT_EQ(got->freqs, c.want.f) << c.name;
    EXPECT_EQ(got->gains, c.want.g) << c.name;
  }
}

TEST(GraphicEQ, TooFewPointsIsAnError) {
  // Each of these leaves fewer than two points: only 1000 Hz survives the range check, a single
  // GraphicEQ point, lines ending in capital dB, no numbers at all, and blank lines only.
  const std::string texts[] = {"", "5 1\n50000 2\n1000 3", "GraphicEQ: 1000 1", "1000 -3 dB\n2000 1 DB", "hello\nworld",
                               std::string(dsp::kBandFreqs31.size(), '\n')};
  for (const auto& t : texts) {
    const auto got = dsp::ParseGraphicEQ(t);
    ASSERT_FALSE(got) << t;
    EXPECT_EQ(got.error().text, kNoBands);
  }
  EXPECT_FALSE(dsp::ParseGraphicEQ(std::string((1 << 20) + 1, '1')));
}

TEST(GraphicEQ, FormatsShortestNumbersRoundedToATenth) {
  const std::vector<double> f = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 20000};
  // Only 8 gains for 11 frequencies: the missing ones print as 0. 2.25 prints as 2.3, and -0.04
  // keeps its sign as "-0".
  const std::vector<double> g = {-1.5, 0, 2.25, -0.04, 0.05, -0.05, 12, -12};
  EXPECT_EQ(dsp::FormatGraphicEQ(f, g, ""),
            "GraphicEQ: 32 -1.5; 64 0; 125 2.3; 250 -0; 500 0.1; 1000 -0.1; 2000 12; 4000 -12; 8000 0; 16000 0; "
            "20000 0\n");
  // A non-empty name becomes a "# " line above the curve; an empty name adds no line.
  EXPECT_EQ(dsp::FormatGraphicEQ(std::vector<double>{31.5, 12500}, std::vector<double>{1, 2}, "Sorvane X"),
            "# Sorvane X\nGraphicEQ: 31.5 1; 12500 2\n");
}

TEST(GraphicEQ, RoundTripsIncludingCRLF) {
  const std::vector<double> f(dsp::kBandFreqs31.begin(), dsp::kBandFreqs31.end());
  std::vector<double> g;
  // Gains from -10.5 to +10.5 dB in steps of 0.7; the 0.05 tolerance allows for rounding to a
  // tenth.
  for (std::size_t i = 0; i < f.size(); ++i) g.push_back(static_cast<double>(static_cast<int>(i) - 15) * 0.7);
  std::string text = dsp::FormatGraphicEQ(f, g, "bus 1");
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const auto& t : {text, crlf}) {
    const auto got = dsp::ParseGraphicEQ(t);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->freqs, f);
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(got->gains[i], g[i], 0.05 + 1e-12);
    // Formatting the parsed gains again gives back exactly the same text.
    EXPECT_EQ(dsp::FormatGraphicEQ(got->freqs, got->gains, "bus 1"), text);
  }
}

TEST(GraphicEQ, MapGainsInterpolatesInLogFrequency) {
  const std::vector<double> f = {100, 1000}, g = {0, 10};
  const std::vector<double> targets = {316.23, 50, 100, 2000, 1000, 562.34};
  // 316.23 Hz is close to the geometric middle of 100 and 1000 Hz, so it gets 5 dB, and 562.34 Hz
  // (10^2.75) gets 7.5 dB. Below the first point the first gain holds; above the last point the
  // last gain holds.
  EXPECT_EQ(dsp::MapGains(f, g, targets), (std::vector<double>{5.0, 0, 0, 10, 10, 7.5}));
  // Interpolated values of +20 and -30 dB are clamped to +12 and -12 dB.
  EXPECT_EQ(dsp::MapGains(std::vector<double>{100, 200}, std::vector<double>{20, -30}, std::vector<double>{50, 500}),
            (std::vector<double>{12, -12}));
  // With no points, every target maps to 0 dB.
  EXPECT_EQ(dsp::MapGains({}, {}, targets), std::vector<double>(targets.size(), 0.0));
  // More gains than frequencies: above the last frequency its own gain holds.
  EXPECT_EQ(dsp::MapGains(f, std::vector<double>{0, 10, -7}, std::vector<double>{2000}), std::vector<double>{10});
}

}  // namespace
