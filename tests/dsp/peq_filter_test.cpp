/*
 * Tests how Sanitize limits filter settings, how PEQFilter maps to and from JSON, and how
 * BandFreqs chooses between its two tables.
 */
#include "dsp/peq_filter.h"

#include <gtest/gtest.h>

#include <limits>

#include "dsp/band_freqs.h"

namespace dsp {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PEQFilter, SanitizeTable) {
  struct Case {
    const char* name;
    PEQFilter in;
    double fs;
    PEQFilter want;
  };
  // Types are upper-cased and unknown ones become PK; frequency stays within 10 Hz and 0.45·fs
  // (21600 at 48 kHz, and 4.5 at a 10 Hz rate, where the cap wins over the floor); a rate of 0 or
  // NaN counts as 48000; gain stays within -24..12 dB; a q of 0 or less becomes 10 for NO and
  // 0.7071 otherwise, then stays within 0.1..40; NaN counts as 0 before clamping.
  const Case cases[] = {
      {"lower-case type", {true, "pk", 1000, 3, 1}, 48000, {true, "PK", 1000, 3, 1}},
      {"unknown type", {true, "BP", 1000, 3, 1}, 48000, {true, "PK", 1000, 3, 1}},
      {"kept types", {false, "NO", 1000, 3, 1}, 48000, {false, "NO", 1000, 3, 1}},
      {"freq above cap", {true, "LP", 30000, 0, 1}, 48000, {true, "LP", 21600, 0, 1}},
      {"freq below 10", {true, "HP", 5, 0, 1}, 48000, {true, "HP", 10, 0, 1}},
      {"fs <= 0 is 48000", {true, "LP", 30000, 0, 1}, 0, {true, "LP", 21600, 0, 1}},
      {"gain limits high", {true, "PK", 100, 20, 1}, 48000, {true, "PK", 100, 12, 1}},
      {"gain limits low", {true, "LS", 100, -30, 1}, 48000, {true, "LS", 100, -24, 1}},
      {"q 0 notch", {true, "NO", 100, 0, 0}, 48000, {true, "NO", 100, 0, 10}},
      {"q 0 other", {true, "HS", 100, 0, 0}, 48000, {true, "HS", 100, 0, 0.7071}},
      {"q negative", {true, "PK", 100, 0, -3}, 48000, {true, "PK", 100, 0, 0.7071}},
      {"q 100", {true, "PK", 100, 0, 100}, 48000, {true, "PK", 100, 0, 40}},
      {"q 0.05", {true, "PK", 100, 0, 0.05}, 48000, {true, "PK", 100, 0, 0.1}},
      {"NaN values count as 0", {true, "PK", kNaN, kNaN, kNaN}, 48000, {true, "PK", 10, 0, 0.7071}},
      {"infinities clamp", {true, "PK", kInf, -kInf, kInf}, 48000, {true, "PK", 21600, -24, 40}},
      {"NaN rate is 48000", {true, "PK", 30000, 0, 1}, kNaN, {true, "PK", 21600, 0, 1}},
      {"tiny rate caps", {true, "PK", 1000, 0, 1}, 10, {true, "PK", 4.5, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sanitize(c.in, c.fs), c.want) << c.name;
}

TEST(PEQFilter, JsonRoundTripAndKeys) {
  PEQFilter f{true, "HS", 8000.5, -3.25, 0.7};
  nlohmann::ordered_json j = f;
  EXPECT_EQ(j.dump(), R"({"on":true,"type":"HS","freq":8000.5,"gain":-3.25,"q":0.7})");
  EXPECT_EQ(j.get<PEQFilter>(), f);
  nlohmann::json plain = f;
  EXPECT_EQ(plain.get<PEQFilter>(), f);
}

TEST(PEQFilter, JsonMissingNullAndBadInput) {
  // Missing and null keys read as false or zero, and a null document gives the default filter.
  EXPECT_EQ(nlohmann::json::parse(R"({"type":"LP","freq":null})").get<PEQFilter>(),
            (PEQFilter{false, "LP", 0, 0, 0}));
  EXPECT_EQ(nlohmann::json::parse("null").get<PEQFilter>(), PEQFilter{});
  // Refused with the library's error, or ours naming the field.
  for (const char* bad : {R"({"freq":"1000"})", R"({"on":1})", "[1,2]", "3"}) {
    EXPECT_THROW(nlohmann::json::parse(bad).get<PEQFilter>(), nlohmann::json::exception) << bad;
  }
  // Non-finite frequency and gain are written out as 0.
  nlohmann::json j = PEQFilter{true, "PK", kNaN, kInf, 1};
  EXPECT_EQ(j["freq"], 0.0);
  EXPECT_EQ(j["gain"], 0.0);
}

TEST(BandFreqs, Tables) {
  EXPECT_EQ(BandFreqs(31).size(), 31u);
  EXPECT_EQ(BandFreqs(31).front(), 20);
  EXPECT_EQ(BandFreqs(31)[2], 31.5);
  // Any count but 31, including 0 and negatives, yields the 11-band table from 32 Hz to 20 kHz.
  for (int n : {11, 0, 2, -1}) {
    auto f = BandFreqs(n);
    ASSERT_EQ(f.size(), 11u) << n;
    EXPECT_EQ(f.front(), 32);
    EXPECT_EQ(f.back(), 20000);
  }
}

}  // namespace
}  // namespace dsp
