/*
 * Tests the reader and writer of parametric equaliser text. ParsePEQText turns text into either a
 * result holding filters, a summed preampDB and a skipped count, or an error. FormatPEQText writes
 * filters back as a "#" name line, a Preamp line and numbered Filter lines, with the same range
 * limits the reader applies. The round-trip test feeds the writer's output to the reader and back
 * to the writer. The last test checks that both this format and the GraphicEQ one read and write
 * the same way under a German locale.
 */
#include "dsp/peq_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/geq_file.h"
#include "german_locale.h"

namespace {

// Every input without a usable filter line fails with exactly this text, compared character for
// character.
const std::string kNoFilters =
    "no filter lines found (expected REW or Equalizer APO format, e.g. \"Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 1.4\")";

// An enabled filter, with fields in the order on, type, freq, gain, q.
dsp::PEQFilter on(std::string type, double freq, double gain, double q) { return {true, std::move(type), freq, gain, q}; }

TEST(PEQText, ReadsFilterLines) {
  // Each line read alone must give exactly one filter and no skips. The expectations trace the
  // reader's rules: "6dB" shelves get Q 0.5 and "12 dB" ones 0.7071; BW Oct 1 becomes Q √2; a
  // comma reads as a decimal point; MODAL maps to PK; HP at 5 Hz rises to 10 Hz; LP at 30 kHz
  // drops to 21600 Hz with Q 100 capped at 40; gain 30 dB caps at 12 and an explicit Q wins over
  // BW; a gain without "dB" is dropped.
  const struct {
    const char* line;
    dsp::PEQFilter want;
  } cases[] = {
      {"Filter 1: ON LS 6dB Fc 100 Hz Gain 5 dB", on("LS", 100, 5, 0.5)},
      {"Filter 2: ON LS 12 dB Fc 100 Hz Gain 5 dB", on("LS", 100, 5, 0.7071)},
      {"Filter 3: ON HSQ Fc 8 kHz Gain -2 dB", on("HS", 8000, -2, 0.7071)},
      {"Filter 4: ON PK Fc 1000 Hz Gain -3 dB BW Oct 1", on("PK", 1000, -3, std::sqrt(2.0))},
      {"filter:on peq q 2 gain +1,5 db fc 250,5", on("PK", 250.5, 1.5, 2)},
      {"Filter 10: ON MODAL Fc 40 Hz Gain -6.2 dB Q 5.000", on("PK", 40, -6.2, 5)},
      {"Filter 5: ON LSC Fc 80 Hz Gain 4 dB", on("LS", 80, 4, 0.7071)},  // sanitised default, not the LS rule
      {"Filter 6: ON NO Fc 60 Hz", on("NO", 60, 0, 10)},
      {"Filter 7: ON HPQ Fc 5 Hz Q 0.5", on("HP", 10, 0, 0.5)},
      {"Filter 8: ON LP Fc 30 kHz Q 100", on("LP", 21600, 0, 40)},
      {"Filter 9: ON PK Fc 100 Hz Gain 30 dB Q 1 BW Oct 2", on("PK", 100, 12, 1)},
      {"Filter: ON PK Fc 100 Hz Gain 3", on("PK", 100, 0, 0.7071)},  // gain needs its unit
  };
  for (const auto& c : cases) {
    const auto got = dsp::ParsePEQText(c.line);
    ASSERT_TRUE(got) << c.line;
    ASSERT_EQ(got->filters.size(), 1u) << c.line;
    const auto& f = got->filters[0];
    EXPECT_EQ(f.on, c.want.on) << c.line;
    EXPECT_EQ(f.type, c.want.type) << c.line;
    EXPECT_DOUBLE_EQ(f.freq, c.want.freq) << c.line;
    EXPECT_DOUBLE_EQ(f.gain, c.want.gain) << c.line;
    // The expected Q can come from a bandwidth through a square root, so this compares within
    // 1e-12 rather than exactly.
    EXPECT_NEAR(f.q, c.want.q, 1e-12) << c.line;
    EXPECT_EQ(got->skipped, 0) << c.line;
  }
}

// The two Preamp lines sum to -5.5. The 21 CRLF lines run from 100 to 120 Hz, but only 20 filters
// come back and the last is at 119 Hz, so the 120 Hz line is not kept. Together with the BP line
// and the line without Fc, that makes skipped 3.
TEST(PEQText, SkipsCountsAndSums) {
  std::string many = "Preamp: -3 dB\nPreamp: -2,5 dB\n";
  many += "Filter 1: OFF PK Fc 100 Hz Gain 1 dB Q 1\n";    // recognised, not counted
  many += "Filter 2: ON BP Fc 100 Hz Q 1\n";               // skipped
  many += "Filter 3: ON NONE\n";                           // recognised, not counted
  many += "Filter 4: ON PK Gain 1 dB Q 1\n";               // no Fc: skipped
  many += "Filter 5: ON PK2 Fc 100 Hz\n";                  // no word boundary: not a filter line
  many += "Equaliser notes, Filter settings: none\n";      // ignored
  for (int i = 0; i < 21; ++i) many += "Filter: ON PK Fc " + std::to_string(100 + i) + " Hz Gain 1 dB Q 1\r\n";
  const auto got = dsp::ParsePEQText(many);
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->preampDB, -5.5);
  EXPECT_EQ(got->filters.size(), 20u);
  EXPECT_EQ(got->filters.back().freq, 119);
  EXPECT_EQ(got->skipped, 3);

  // A Preamp line alone counts as success with no filters; it also shows that case, spacing and a
  // leading "+" don't matter.
  const auto preampOnly = dsp::ParsePEQText("preamp:+1.5db");
  ASSERT_TRUE(preampOnly);
  EXPECT_TRUE(preampOnly->filters.empty());
  EXPECT_EQ(preampOnly->preampDB, 1.5);

  // These inputs fail: empty text, a GraphicEQ line, and a "Filter 1" line without its colon, even
  // though a Preamp line comes first.
  for (const std::string text : {"", "GraphicEQ: 20 1; 30 2", "Preamp: 3\nFilter 1 ON PK Fc 100 Hz"}) {
    const auto bad = dsp::ParsePEQText(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().text, kNoFilters);
  }
}

TEST(PEQText, FormatsEveryType) {
  const std::vector<dsp::PEQFilter> filters = {
      on("HP", 80, 0, 0.7071),      {false, "PK", 1000, -3, 1.41}, on("LS", 100.04, 5.25, 0.5),
      on("HS", 31.55, -2, 0.7071),  on("LP", 30000, 0, 0),         on("NO", 60, 0, 0),
      on("bogus", 200, 50, 2),
  };
  // The expected text shows the writer's rules. The preamp and gains are written with one decimal
  // (-3.25 → "-3.2", 5.25 → "5.2") and frequencies at 100 Hz or above as whole numbers, 31.55 as
  // "31.6". HP/LP become HPQ/LPQ with no gain, and LS/HS become LSC/HSC. LP at 30000 Hz is limited
  // to 21600 and its Q 0 becomes 0.707, while NO's Q 0 becomes 10.000. The unknown type is written
  // as PK with its gain capped at 12.
  EXPECT_EQ(dsp::FormatPEQText(filters, -3.25, "Sorvane X"),
            "# Sorvane X\n"
            "Preamp: -3.2 dB\n"
            "Filter 1: ON HPQ Fc 80 Hz Q 0.707\n"
            "Filter 2: OFF PK Fc 1000 Hz Gain -3.0 dB Q 1.410\n"
            "Filter 3: ON LSC Fc 100 Hz Gain 5.2 dB Q 0.500\n"
            "Filter 4: ON HSC Fc 31.6 Hz Gain -2.0 dB Q 0.707\n"
            "Filter 5: ON LPQ Fc 21600 Hz Q 0.707\n"
            "Filter 6: ON NO Fc 60 Hz Q 10.000\n"
            "Filter 7: ON PK Fc 200 Hz Gain 12.0 dB Q 2.000\n");
}

TEST(PEQText, RoundTripsIncludingCRLF) {
  const std::vector<dsp::PEQFilter> filters = {on("PK", 63.5, -4.5, 2.5), on("LS", 120, 3, 0.7), on("HS", 9000, -1.5, 0.9),
                                               on("HP", 25, 0, 0.5),     on("NO", 50, 0, 12)};
  // Every value is chosen to be exact at the precision the writer prints, so reading back gives
  // equal doubles.
  const std::string text = dsp::FormatPEQText(filters, -6, "");
  std::string crlf;
  // The same text with each "\n" turned into "\r\n", to show the reader ignores the carriage
  // returns.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const auto& t : {text, crlf}) {
    const auto got = dsp::ParsePEQText(t);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->preampDB, -6);
    ASSERT_EQ(got->filters.size(), filters.size());
    for (std::size_t i = 0; i < filters.size(); ++i) {
      EXPECT_EQ(got->filters[i].type, filters[i].type);
      EXPECT_DOUBLE_EQ(got->filters[i].freq, filters[i].freq);
      // type[1] == 'S' picks LS and HS, so gain is expected back only for PK and the shelves and
      // as 0 for the other types.
      EXPECT_DOUBLE_EQ(got->filters[i].gain, filters[i].type == "PK" || filters[i].type[1] == 'S' ? filters[i].gain : 0);
      EXPECT_DOUBLE_EQ(got->filters[i].q, filters[i].q);
    }
    // Rewriting what was read must reproduce the original text byte for byte.
    EXPECT_EQ(dsp::FormatPEQText(got->filters, got->preampDB, ""), text);
  }
}

TEST(EqualiserTextFormats, DoNotDependOnTheLocale) {
  const std::vector<dsp::PEQFilter> filters = {on("PK", 1000.5, -3.5, 1.414)};
  const std::vector<double> f = {31.5, 1000}, g = {-1.25, 2.5};
  const std::string peq = "Preamp: -1,5 dB\nFilter 1: ON PK Fc 1000.5 Hz Gain -3,5 dB Q 1.414\n";
  const std::string geq = "GraphicEQ: 31.5 -1,2; 1000 2.5";

  // Reference results taken before the German locale object exists; every check after it must
  // match them.
  const auto peqText = dsp::FormatPEQText(filters, -1.5, "x");
  const auto geqText = dsp::FormatGraphicEQ(f, g, "");
  const auto peqRead = dsp::ParsePEQText(peq);
  const auto geqRead = dsp::ParseGraphicEQ(geq);
  ASSERT_TRUE(peqRead);
  ASSERT_TRUE(geqRead);

  dsp::testref::GermanLocale german;
  ASSERT_TRUE(german.active());
  EXPECT_EQ(dsp::FormatPEQText(filters, -1.5, "x"), peqText);
  EXPECT_EQ(dsp::FormatGraphicEQ(f, g, ""), geqText);
  // The graphic writer prints -1.25 as "-1.3" with a point, not a comma.
  EXPECT_EQ(geqText, "GraphicEQ: 31.5 -1.3; 1000 2.5\n");
  const auto peqGerman = dsp::ParsePEQText(peq);
  const auto geqGerman = dsp::ParseGraphicEQ(geq);
  ASSERT_TRUE(peqGerman);
  ASSERT_TRUE(geqGerman);
  EXPECT_EQ(peqGerman->filters, peqRead->filters);
  EXPECT_EQ(peqGerman->preampDB, -1.5);
  EXPECT_EQ(geqGerman->gains, geqRead->gains);
}

}  // namespace
