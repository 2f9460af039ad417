// The automatic equalisation's arithmetic: which readings count, power
// averaging, the gains and their limits, and the test noise's own reading
// that the measurement takes off.
#include "app/measure/auto_eq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp/pink_noise.h"
#include "dsp/rta.h"

namespace {

std::vector<double> reading(double all) { return std::vector<double>(app::kEQBands, all); }

TEST(AutoEQ, CountsReadingsThatHeardSomething) {
  const struct {
    const char* name;
    std::optional<std::vector<double>> levels;
    bool counted;
  } cases[] = {
      {"no analyser", std::nullopt, false},
      {"30 bands", std::vector<double>(30, -20), false},
      {"silence at -90", reading(-90), false},
      {"loudest band at -85", reading(-85), false},
      {"one band above -85", [] { auto r = reading(-90); r[17] = -84.9; return r; }(), true},
  };
  for (const auto& c : cases) {
    app::BandAverage avg;
    EXPECT_EQ(avg.add(c.levels), c.counted) << c.name;
    EXPECT_EQ(avg.counted(), c.counted ? 1 : 0) << c.name;
  }
}

TEST(AutoEQ, AveragesInPower) {
  app::BandAverage avg;
  avg.add(reading(-10));
  avg.add(reading(-20));
  avg.add(reading(-90));  // not counted
  EXPECT_NEAR(avg.levels()[5], 10 * std::log10((0.1 + 0.01) / 2), 1e-9);
}

TEST(AutoEQ, Gains) {
  // Every band at -30 dB but those moved; bands outside 100 Hz .. 8 kHz
  // leave the reference (the mean of bands 7..26) where it is.
  const struct {
    const char* name;
    std::vector<std::pair<int, double>> moved;  // band, dB from -30
    int band;
    double want;
  } cases[] = {
      {"8 dB above", {{27, 8}}, 27, -8.0},
      {"10 dB below is limited to +6", {{27, -10}}, 27, 6.0},
      {"20 dB above is limited to -12", {{27, 20}}, 27, -12.0},
      {"30 dB below (a speaker's lowest band) is left alone", {{0, -30}}, 0, 0.0},
      {"25 dB below is still corrected", {{0, -25}}, 0, 6.0},
      {"a half rounds away from zero (up)", {{0, -0.25}}, 0, 0.3},
      {"a half rounds away from zero (down)", {{0, 0.25}}, 0, -0.3},
      {"the reference is the mean of 100 Hz .. 8 kHz", {{7, 4}, {26, 2}}, 30, 0.3},  // 6 dB / 20 bands
      {"a band inside the reference range", {{7, 4}, {26, 2}}, 7, -3.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<double, app::kEQBands> levels;
    levels.fill(-30);
    for (const auto& [b, dB] : c.moved) levels[b] += dB;
    const auto gains = app::flatteningGains(levels);
    ASSERT_EQ(gains.size(), 31u);
    EXPECT_DOUBLE_EQ(gains[c.band], c.want);
  }
}

// The correction matches what the analyser really reads of the test noise:
// averaged long enough, pink noise minus the correction is flat.
TEST(AutoEQ, PinkNoiseReadingMatchesTheAnalyser) {
  dsp::RTA rta(48000);
  dsp::PinkNoise pink(0x5EED);
  std::vector<float> l(4096), r(4096);
  app::BandAverage avg;
  for (int i = 0; i < 1500; ++i) {
    pink.Fill(l, r, 1);
    rta.Push(l, r);
    ASSERT_TRUE(avg.add([&] {
      const auto lv = rta.Analyze(true);
      return std::vector<double>(lv.begin(), lv.end());
    }()));
  }
  auto levels = avg.levels();
  double mean = 0;
  for (int b = 7; b <= 26; ++b) mean += (levels[b] -= app::pinkNoiseReading()[b]) / 20;
  for (int b = 7; b <= 26; ++b) EXPECT_NEAR(levels[b], mean, 0.25) << "band " << b;
}

}  // namespace
