// Microphone calibration files: what the reader takes from real-world files
// (headers, sensitivity lines, decimal commas, phase columns), how points map
// onto the analyser's bands, and the files it refuses.
#include "app/measure/cal_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "dsp/band_freqs.h"

namespace {

constexpr int k100Hz = 7, k315Hz = 12, k1kHz = 17, k20kHz = 30;

// Each case parses a whole file's text and reads one band. The result spans every analyser band,
// so bands beyond the file's points take the nearest end point's level. Interpolation is on log
// frequency: 315 Hz lies log10(315/100) ≈ 0.498 of the way from 100 Hz to 1 kHz, so levels 0 and
// 10 give about 4.98 dB.
TEST(CalFile, ReadsThePairs) {
  const struct {
    const char* name;
    std::string text;
    int band;
    double want;
  } cases[] = {
      {"sensitivity and quoted header skipped",
       "\"Sens Factor =-1.2dB, SERNO: 8001234\"\nSensitivity -37.5 dBFS\n100 -1\n1000 0\n", k100Hz, -1},
      {"comment lines skipped", "* mic\n; x\n# y\n100 2\n1000 2\n", k1kHz, 2},
      {"decimal commas", "100\t0\n1000,0 0,5\n", k1kHz, 0.5},
      {"phase column ignored, CRLF trimmed", "100 1.5 -12.0\r\n1000 1.5 4.0\r\n", k100Hz, 1.5},
      {"below the lowest point: its level", "1000 3\n2000 -1\n", k100Hz, 3},
      {"above the highest point: its level", "1000 3\n2000 -1\n", k20kHz, -1},
      {"log-frequency interpolation", "100 0\n1000 10\n", k315Hz, 10 * std::log10(315.0 / 100)},
      {"unsorted points", "1000 10\n100 0\n", k315Hz, 10 * std::log10(315.0 / 100)},
      {"zero and negative frequencies skipped", "0 50\n-5 50\n100 1\n1000 1\n", k100Hz, 1},
      {"numbers with units and a plus sign", "100Hz +2dB\n1e3 +2\n", k1kHz, 2},
      {"lines without two numbers skipped", "freq level\n100\nabc 4\n100 0\n1000 0\n", k1kHz, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cal = app::parseCalFile(c.text);
    // The parser's error text is printed only when a case that should parse is refused.
    ASSERT_TRUE(cal) << cal.error().text;
    // There is one value per band of the 31-band table, however many points the file has.
    ASSERT_EQ(cal->size(), dsp::kBandFreqs31.size());
    // The 1e-9 tolerance lets the interpolated cases compare against the log formula without exact
    // floating equality.
    EXPECT_NEAR((*cal)[c.band], c.want, 1e-9);
  }
}

// A file needs at least two usable points, so one point, no text and only comments all give the
// same message. A non-finite number, including one too large for a double, is reported with its
// 1-based line. Levels that are finite alone but overflow when interpolated between ±1.7e308 are
// refused as out of range.
TEST(CalFile, Refusals) {
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"single point", "1000 0.5\n", "no frequency/dB pairs found"},
      {"empty", "", "no frequency/dB pairs found"},
      {"only comments", "* a\n# b\n", "no frequency/dB pairs found"},
      {"nan level", "100 0\n1000 nan\n2000 1\n", "calibration line 2: number is not finite"},
      {"infinite level", "100 0\n1000 -inf\n", "calibration line 2: number is not finite"},
      {"infinite frequency", "inf 0\n100 0\n1000 0\n", "calibration line 1: number is not finite"},
      {"beyond double", "100 0\n1000 1e400\n", "calibration line 2: number is not finite"},
      {"interpolation overflows", "100 -1.7e308\n10000 1.7e308\n", "calibration levels out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cal = app::parseCalFile(c.text);
    ASSERT_FALSE(cal);
    // The exact text is compared, so rewording a message breaks these cases.
    EXPECT_EQ(cal.error().text, c.want);
  }
}

// The oversized file holds two valid points followed by kMaxCalFileBytes of filler. It would
// parse, so only the size cap can refuse it.
TEST(CalFile, OnlyRegularFilesUnderTheCap) {
  const auto dir = std::filesystem::temp_directory_path() / ("sorv-cal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto ok = (dir / "mic.txt").string(), big = (dir / "big.txt").string(), fifo = (dir / "fifo.cal").string();
  // The temporary stream is flushed and closed at the end of this statement, before readCalFile
  // opens the file.
  std::ofstream(ok) << "100 1\n1000 1\n";
  {
    std::ofstream out(big);
    // The block's end closes the stream, so all of its content is on disk before it is read.
    out << "100 1\n1000 1\n" << std::string(app::kMaxCalFileBytes, '#');
  }
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto good = app::readCalFile(ok);
  ASSERT_TRUE(good) << good.error().text;
  EXPECT_EQ((*good)[k1kHz], 1);
  const struct {
    std::string path, want;
  } cases[] = {
      {big, "read " + big + ": File too large"},
      {fifo, "open " + fifo + ": not a regular file"},  // never blocks on the pipe
      {(dir / "none.txt").string(), "open " + (dir / "none.txt").string() + ": No such file or directory"},
  };
  // Each expected text names the failing step (open or read) and the path, followed by the
  // system's error message.
  for (const auto& c : cases) {
    const auto r = app::readCalFile(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text, c.want);
  }
  // This also removes the pipe. If an ASSERT above fails, the folder is left behind.
  std::filesystem::remove_all(dir);
}

}  // namespace
