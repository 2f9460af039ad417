/*
 * Tests the real-time analyser. Push feeds stereo samples into an analysis ring. Analyze(true)
 * returns 31 raw band levels in dB, and Analyze(false) returns levels smoothed from call to call.
 * Every band reads -90 until a full window of samples is in the ring. The tests cover the
 * band-to-bin mapping, agreement with a numpy reference, smoothing rates, allocation-free pushes
 * and a reader running alongside a writing thread.
 */
#include "dsp/rta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "dsp/band_freqs.h"
#include "numpy_ref.h"
#include "signals.h"
#include "support/alloc_counter.h"

namespace {


std::vector<float> sine(double hz, double amp, std::size_t n, double sr = 48000) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / sr));
  return x;
}

TEST(RTA, SilentUntilAWindowIsFull) {
  dsp::RTA rta(48000);
  // 4095 samples is one short of a full window, so both modes still read -90. After more samples,
  // pure silence also reads -90.
  auto x = sine(1000, 1, 4095);
  rta.Push(x, x);
  for (double v : rta.Analyze(true)) EXPECT_EQ(v, -90);
  for (double v : rta.Analyze(false)) EXPECT_EQ(v, -90);
  std::vector<float> zero(8192, 0.0f);
  rta.Push(zero, zero);
  for (double v : rta.Analyze(true)) EXPECT_EQ(v, -90);
}

TEST(RTA, PushTakesTheShorterList) {
  dsp::AnalysisRing ring;
  std::vector<float> l(512, 1.0f), r(256, 0.5f);
  // The ring stores the average of the two channels, (1 + 0.5) / 2 = 0.75, and only as many
  // samples as the shorter list holds.
  ring.Push(l, r);
  EXPECT_EQ(ring.written(), 256u);
  std::vector<float> latest(256);
  ASSERT_TRUE(ring.Latest(latest));
  EXPECT_EQ(latest[0], 0.75f);
  std::vector<float> more(257);
  // Asking for 257 samples when 256 were written fails.
  EXPECT_FALSE(ring.Latest(more));
}

TEST(RTA, BandsCollapseOntoSingleBinsAtLowFrequencies) {
  dsp::RTA rta(48000);
  // The bins here are 48000 / 4096 ≈ 11.72 Hz wide, so the lowest bands share bins 2 to 4.
  EXPECT_EQ(rta.binLo(0), 2);  // 20 Hz
  EXPECT_EQ(rta.binHi(0), 2);
  EXPECT_EQ(rta.binLo(1), 2);  // 25 Hz
  EXPECT_EQ(rta.binHi(2), 3);  // 31.5 Hz
  EXPECT_EQ(rta.binLo(3), 4);  // 40 Hz
  EXPECT_EQ(rta.binLo(4), 4);  // 50 Hz
  EXPECT_EQ(rta.binHi(30), 1915);  // 20 kHz: 22449 Hz / 11.72 Hz
}

TEST(RTA, RawBandsMatchNumpyOnTheSameWindowedBlock) {
  const auto l = dsp::testsig::noise(10000, 0.5f, 11), r = dsp::testsig::noise(10000, 0.3f, 12);
  const auto tone = sine(1000, 0.4, 10000);
  std::vector<float> lt(l);
  for (std::size_t i = 0; i < lt.size(); ++i) lt[i] += tone[i];
  dsp::RTA rta(48000);
  rta.Push(lt, r);
  const auto got = rta.Analyze(true);

  const auto want = dsp::testref::rtaBands(lt, r, 48000);
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t b = 0; b < got.size(); ++b) EXPECT_NEAR(got[b], want[b], 1e-9) << dsp::kBandFreqs31[b];
}

TEST(RTA, FullScaleSineReadsNearZeroInItsBand) {
  dsp::RTA rta(48000);
  const auto x = sine(1000, 1, 8192);
  rta.Push(x, x);
  const auto levels = rta.Analyze(true);
  EXPECT_NEAR(levels[17], 0, 1.0);  // 1 kHz band
  EXPECT_LT(levels[10], -60);       // 200 Hz
}

TEST(RTA, SmoothingRisesBySixtyPercentAndFallsByTwoAndAHalfDB) {
  dsp::RTA rta(48000);
  const auto loud = sine(1000, 2, 4096);
  rta.Push(loud, loud);
  // Smoothing starts at -90 and closes 60 % of the gap per call: -90 × 0.4 = -36, then -14.4, then
  // -5.76.
  const double rise[] = {-36, -14.4, -5.76};
  for (double want : rise) EXPECT_NEAR(rta.Analyze(false)[17], want, 1e-9);
  const double held = rta.Analyze(false)[17];
  EXPECT_EQ(rta.Analyze(true)[17], 0);  // raw: clamped at 0, smoothing untouched
  const double top = 0.4 * held;  // the gap to 0 dB shrinks to 40 % per call
  EXPECT_NEAR(rta.Analyze(false)[17], top, 1e-9);

  std::vector<float> zero(4096, 0.0f);
  rta.Push(zero, zero);
  // After silence the smoothed level falls a fixed 2.5 dB per call.
  EXPECT_NEAR(rta.Analyze(false)[17], top - 2.5, 1e-9);
  EXPECT_NEAR(rta.Analyze(false)[17], top - 5, 1e-9);
}

TEST(RTA, PushNeverAllocatesAndNonFiniteSamplesReadAsSilence) {
  dsp::RTA rta(48000);
  std::vector<float> bad(4096, NAN);
  testsupport::resetAudioAllocs();
  {
    base::AudioWork work;
    rta.Push(bad, bad);
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  for (double v : rta.Analyze(true)) EXPECT_EQ(v, -90);
}

TEST(RTARace, ReaderSeesWholeWindowsWhileTheAudioThreadWrites) {
  dsp::RTA rta(48000);
  const auto x = sine(1000, 0.5, 48000);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    base::AudioWork work;
    std::size_t pos = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      rta.Push({x.data() + pos, 480}, {x.data() + pos, 480});
      // 47520 samples is 990 whole cycles of 1 kHz, so wrapping pos keeps the phase continuous.
      pos = (pos + 480) % (x.size() - 480);  // whole cycles of 1 kHz: continuous
    }
  });
  std::thread other([&] {
    for (int k = 0; k < 300; ++k) rta.Analyze(false);
  });
  // A sine of amplitude 0.5 under the Hann window: (0.5/2)^2 * 0.375 * 4096^2 / 1024^2.
  const double want = 10 * std::log10(0.0625 * 0.375 * 16);
  int whole = 0;
  while (whole < 300) {
    const auto levels = rta.Analyze(true);
    // Windows still at -90 are skipped without counting, so the loop waits for 300 windows that
    // are full.
    if (levels[17] == -90) continue;  // not a full window yet
    ++whole;
    EXPECT_NEAR(levels[17], want, 0.1);
    EXPECT_LT(levels[5], -50);
  }
  other.join();
  // The audio thread stops only after both readers finish, so that pushes overlap every read.
  stop = true;
  audio.join();
}

}  // namespace
