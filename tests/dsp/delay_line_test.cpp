/*
 * Tests DelayLine by feeding it ramps, so each output sample shows which input sample it came from
 * and the delay can be read straight off the output. SetDelayMS turns milliseconds into a sample
 * target, held within what the buffer allows. Process moves the current delay toward that target
 * by one sample every four frames, and the glide carries on across blocks. Reset jumps straight to
 * the target and leaves only silence behind it. A right span shorter than the left is read as
 * silence for the missing samples.
 */
#include "dsp/delay_line.h"

#include <gtest/gtest.h>

#include <limits>

namespace dsp {
namespace {

// 1, 2, 3, ...: every sample tells where it came from.
std::vector<float> ramp(std::size_t n, float start = 1) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = start + float(i);
  return x;
}

TEST(DelayLine, TargetFromMilliseconds) {
  struct Case {
    double ms;
    int sr;
    std::int64_t want;
  };
  // Worked values: 10 ms at 48 kHz gives 480 samples. 2000 and 2500 ms both stop at 95999, the
  // longest delay a 48000 line allows. 0.03 ms is 1.44 samples and gives 1, while 0.02 ms is 0.96
  // samples and gives 0, so fractions are cut toward zero. Negative and NaN times give 0, and the
  // sr argument is used instead of the constructor's rate (1000 ms at 44100 gives 44100).
  const Case cases[] = {
      {10, 48000, 480},   {2000, 48000, 95999}, {2500, 48000, 95999}, {-5, 48000, 0},
      {0.03, 48000, 1},   {0.02, 48000, 0},     {1000, 44100, 44100},
      {std::numeric_limits<double>::quiet_NaN(), 48000, 0},
  };
  for (const auto& c : cases) {
    // A fresh line for each case, so no target is left over from the case before.
    DelayLine d(48000);
    d.SetDelayMS(c.ms, c.sr);
    EXPECT_EQ(d.target(), c.want) << c.ms << " ms at " << c.sr;
  }
}

TEST(DelayLine, GlidesOneSampleEveryFour) {
  DelayLine d(48000);
  d.SetDelayMS(10, 48000);
  const auto x = ramp(20 * 128);
  auto l = x, r = x;
  // Processing in 128-frame blocks shows that the glide keeps going from one Process call to the
  // next.
  for (std::size_t at = 0; at < x.size(); at += 128) {
    d.Process(std::span(l).subspan(at, 128), std::span(r).subspan(at, 128));
  }
  std::int64_t delay = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Expected model: the delay starts at 0 and grows by one after every fourth sample until it
    // reaches 480, which takes 480 × 4 = 1920 samples.
    const float want = std::int64_t(i) >= delay ? x[i - delay] : 0.0f;
    ASSERT_EQ(l[i], want) << i;
    ASSERT_EQ(r[i], want) << i;
    if (delay != 480 && i % 4 == 3) ++delay;
  }
  EXPECT_EQ(d.current(), 480) << "full delay 1920 samples after the change";
}

TEST(DelayLine, BackToZeroThenIdle) {
  DelayLine d(48000);
  d.SetDelayMS(1, 48000);  // 48 samples
  d.Reset();
  auto a = ramp(256), b = ramp(256);
  d.Process(a, b);
  // Because of the Reset, the 48-sample delay applies from the first sample: input value 101 at
  // index 100 comes out as the value at index 52, which is 53.
  EXPECT_EQ(a[100], 100 - 48 + 1);
  d.SetDelayMS(0, 48000);
  auto l = ramp(256), r = ramp(256);
  d.Process(l, r);
  // Coming down from 48 samples at one step per four frames takes 192 frames, which fits inside
  // this 256-frame block.
  EXPECT_EQ(d.current(), 0) << "48 samples down in 192";
  const auto x = ramp(64, 1000);
  auto il = x, ir = x;
  d.Process(il, ir);
  // With the delay at 0, the output matches the input exactly.
  EXPECT_EQ(il, x);
  EXPECT_EQ(ir, x);
}

TEST(DelayLine, ResetJumpsToTheTarget) {
  DelayLine d(48000);
  auto warm = ramp(512, 7), w2 = warm;
  d.SetDelayMS(2, 48000);
  d.Process(warm, w2);
  d.SetDelayMS(10, 48000);
  // The glide from 96 to 480 samples is skipped, and the warm-up ramp written earlier must not
  // leak out: every output before index 480 is zero.
  d.Reset();
  const auto x = ramp(1024);
  auto l = x, r = x;
  d.Process(l, r);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(l[i], i >= 480 ? x[i - 480] : 0.0f) << i;
  EXPECT_EQ(d.current(), 480);
}

// A reset clears only what was written since the last clear; whatever the
// delay reads afterwards must still be silence (the written span may wrap
// around the buffer's end).
TEST(DelayLine, ResetLeavesOnlySilenceBehind) {
  struct Case {
    std::size_t written;  // before the reset; the buffer holds 200 samples
    bool twice;           // a second reset after a few more samples
  };
  // The cases cover nothing written, a partial fill, one short of full, exactly full, one wrap,
  // many wraps, and a second reset after 30 more samples.
  const Case cases[] = {{0, false}, {37, false}, {199, false}, {200, false}, {350, false},
                        {1000, false}, {350, true}};
  for (const auto& c : cases) {
    DelayLine d(100);
    d.SetDelayMS(500, 100);  // 50 samples
    auto l = ramp(c.written), r = ramp(c.written);
    d.Process(l, r);
    d.Reset();
    if (c.twice) {
      auto a = ramp(30, 500), b = ramp(30, 500);
      d.Process(a, b);
      d.Reset();
    }
    d.SetDelayMS(2000, 100);  // 199 samples, the longest
    d.Reset();
    // With a 199-sample delay, all 199 outputs are read from before the reset, so each of them
    // must be zero.
    std::vector<float> zl(199, 0.0f), zr(199, 0.0f);
    d.Process(zl, zr);
    for (std::size_t i = 0; i < zl.size(); ++i) {
      ASSERT_EQ(zl[i], 0.0f) << c.written << " written, sample " << i;
      ASSERT_EQ(zr[i], 0.0f) << c.written << " written, sample " << i;
    }
  }
}

TEST(DelayLine, ShortRightListCountsAsSilence) {
  DelayLine d(48000);
  d.SetDelayMS(0.1, 48000);  // 4 samples
  d.Reset();
  auto l = ramp(16), r = ramp(8);
  d.Process(l, r);
  auto l2 = ramp(8, 17), r2 = ramp(8, 17);
  d.Process(l2, r2);
  // Both right-channel checks use the 4-sample delay: l[15] holds input value 16, so it reads 12;
  // r[7] holds value 8, so it reads 4.
  EXPECT_EQ(l[15], 12);
  EXPECT_EQ(r[7], 4);
  // Overall frame 16 reads frame 12, which on the left held 13. The right channel only got 8 real
  // samples, so its frame 12 was a padded zero.
  EXPECT_EQ(l2[0], 13);
  EXPECT_EQ(r2[0], 0) << "the missing right samples were silence";
}

}  // namespace
}  // namespace dsp
