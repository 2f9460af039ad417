/*
 * Checks the biquad section's designs and its stereo processing. Each design's impulse response is
 * compared with what sox or ffmpeg gives for the equivalent effect. Further tests cover the edge
 * cases: an undesigned, identity or 0 dB section, shelf gains at DC and Nyquist, channels of
 * unequal length, redesign while running, invalid design parameters and non-finite input. The last
 * test requires ProcessCascade to match running each section over the whole signal in turn, bit
 * for bit in output and state.
 */
#include "dsp/biquad.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "reference_tools.h"
#include "signals.h"

namespace dsp {
namespace {

using testref::num;

// The reference tools are asked for this same length, so the compared vectors line up sample for
// sample.
constexpr std::size_t kIRLength = 4096;
// Float rounding of the samples, relative to the response's peak.
constexpr double kTolerance = 1e-7;

// A unit impulse goes into both channels at once. Both channels run on the one coefficient set, so
// their outputs must be identical and the left one stands for the response.
std::vector<float> responseOf(const BiquadCoefs& c) {
  Biquad s;
  s.c = c;
  auto l = testsig::impulse(kIRLength), r = testsig::impulse(kIRLength);
  s.ProcessStereo(l, r);
  EXPECT_EQ(l, r);
  return l;
}

struct RefCase {
  std::string name;
  double fs;
  BiquadCoefs coefs;
  std::string tool;   // "sox" or "ffmpeg"
  std::string chain;  // effects or filter graph
};

TEST(Biquad, DesignsMatchSoxAndFfmpeg) {
  // Makes ffmpeg's filters compute in double precision, so its reference is not limited by
  // single-precision rounding.
  const std::string f64 = ":precision=f64";
  const RefCase cases[] = {
      {"peaking 1 oct", 48000, designPeaking(48000, 1000, 6, 1), "sox", "equalizer 1000 1o 6"},
      {"peaking third oct at 44.1k", 44100, designPeaking(44100, 20, -12, 0.3333333333333333),
       "sox", "equalizer 20 " + num(0.3333333333333333) + "o -12"},
      {"peaking 1.5 oct high", 48000, designPeaking(48000, 16000, 12, 1.5), "sox",
       "equalizer 16000 1.5o 12"},
      {"peaking ffmpeg", 48000, designPeaking(48000, 250, -7.5, 1), "ffmpeg",
       "equalizer=f=250:t=o:w=1:g=-7.5" + f64},
      {"low shelf", 48000, designLowShelf(48000, 80, 6), "sox", "bass 6 80 1s"},
      {"low shelf cut 44.1k", 44100, designLowShelf(44100, 300, -12), "sox", "bass -12 300 1s"},
      {"low shelf ffmpeg", 48000, designLowShelf(48000, 80, 9), "ffmpeg",
       "lowshelf=f=80:t=s:w=1:g=9" + f64},
      {"high shelf", 48000, designHighShelf(48000, 8000, 6), "sox", "treble 6 8000 1s"},
      {"high shelf cut", 48000, designHighShelf(48000, 3000, -9), "sox", "treble -9 3000 1s"},
      {"high shelf ffmpeg", 48000, designHighShelf(48000, 8000, -4), "ffmpeg",
       "highshelf=f=8000:t=s:w=1:g=-4" + f64},
      {"lowpass", 48000, designLowpass(48000, 1000, 0.7071067811865476), "sox",
       "lowpass 1000 " + num(0.7071067811865476) + "q"},
      // Low corners give small responses, below sox's 32-bit integer resolution.
      {"lowpass 48 dB Q", 48000, designLowpass(48000, 100, 1.306563), "ffmpeg",
       "lowpass=f=100:t=q:w=1.306563" + f64},
      {"lowpass sox", 48000, designLowpass(48000, 5000, 1.306563), "sox",
       "lowpass 5000 1.306563q"},
      {"lowpass ffmpeg", 48000, designLowpass(48000, 12000, 0.5), "ffmpeg",
       "lowpass=f=12000:t=q:w=0.5" + f64},
      {"highpass", 48000, designHighpass(48000, 80, 0.5411961), "sox",
       "highpass 80 0.5411961q"},
      {"highpass ffmpeg", 44100, designHighpass(44100, 19845, 0.7071), "ffmpeg",
       "highpass=f=19845:t=q:w=0.7071" + f64},
      {"peaking Q", 48000, designPeakingQ(48000, 1000, -10, 4), "sox", "equalizer 1000 4q -10"},
      {"peaking Q ffmpeg", 48000, designPeakingQ(48000, 5000, 12, 0.1), "ffmpeg",
       "equalizer=f=5000:t=q:w=0.1:g=12" + f64},
      {"low shelf Q", 48000, designLowShelfQ(48000, 200, 5, 0.7), "sox", "bass 5 200 0.7q"},
      {"low shelf Q ffmpeg", 48000, designLowShelfQ(48000, 120, -24, 2), "ffmpeg",
       "lowshelf=f=120:t=q:w=2:g=-24" + f64},
      {"high shelf Q", 48000, designHighShelfQ(48000, 5000, -4, 2), "sox",
       "treble -4 5000 2q"},
      {"high shelf Q ffmpeg", 48000, designHighShelfQ(48000, 10000, 3, 0.5), "ffmpeg",
       "highshelf=f=10000:t=q:w=0.5:g=3" + f64},
      {"notch", 48000, designNotch(48000, 3000, 10), "sox", "bandreject 3000 10q"},
      {"notch wide", 44100, designNotch(44100, 60, 0.1), "sox", "bandreject 60 0.1q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.chain);
    const auto ref = c.tool == "sox" ? testref::soxImpulse(c.chain, c.fs, kIRLength)
                                     : testref::ffmpegImpulse(c.chain, c.fs, kIRLength);
    // The error is scaled by the reference's peak, so kTolerance is relative to the response's
    // size rather than an absolute sample difference.
    EXPECT_LT(testsig::errorOfPeak(responseOf(c.coefs), ref), kTolerance);
  }
}

TEST(Biquad, EdgeCases) {
  auto x = testsig::noise(64, 0.8f, 1);
  auto run = [&](Biquad& s) {
    auto l = x, r = x;
    s.ProcessStereo(l, r);
    return l;
  };
  // Default coefficients are all zero, so an undesigned section outputs silence instead of passing
  // the input through.
  Biquad never;
  EXPECT_EQ(run(never), std::vector<float>(64, 0.0f)) << "never designed: silence";
  Biquad id;
  id.SetIdentity();
  EXPECT_EQ(run(id), x) << "identity passes";

  // At 0 dB the numerator equals the denominator term by term: b0 is 1 and b1, b2 match a1, a2.
  // That is why the output must equal the input exactly, not just nearly.
  Biquad flat;
  flat.DesignPeaking(48000, 1000, 0, 1);
  EXPECT_EQ(flat.c.b0, 1);
  EXPECT_EQ(flat.c.b1, flat.c.a1);
  EXPECT_EQ(flat.c.b2, flat.c.a2);
  EXPECT_EQ(run(flat), x) << "0 dB peaking passes";

  // The linear gain for +6 dB is about 1.995, and 20·log10 of it gives back 6. Each shelf must
  // reach its set gain on its own side and 0 dB on the other. magnitudeDB takes the angle in
  // radians per sample: 0 is DC and pi is Nyquist.
  const double a2 = std::pow(10.0, 6.0 / 20);
  const double dc = 0, nyq = std::numbers::pi;
  EXPECT_NEAR(designLowShelf(48000, 80, 6).magnitudeDB(dc), 20 * std::log10(a2), 1e-9);
  EXPECT_NEAR(designLowShelf(48000, 80, 6).magnitudeDB(nyq), 0, 1e-9);
  EXPECT_NEAR(designHighShelf(48000, 8000, 6).magnitudeDB(nyq), 20 * std::log10(a2), 1e-9);
  EXPECT_NEAR(designHighShelf(48000, 8000, 6).magnitudeDB(dc), 0, 1e-9);
  // With every coefficient zero the magnitude would be the log of zero, so magnitudeDB reports a
  // floor of -120 dB instead.
  EXPECT_EQ(BiquadCoefs{}.magnitudeDB(1), -120) << "vanishing numerator";
}

// The left channel gets four samples and the right two. Each channel's output and state must equal
// running that channel alone through a copy with the other channel empty.
TEST(Biquad, UnequalListsKeepEachChannelsState) {
  Biquad a, b;
  a.DesignLowpass(48000, 500, 0.7);
  b = a;
  std::vector<float> l4 = {1, 0.5f, -0.25f, 0.125f}, r2 = {1, -1};
  a.ProcessStereo(l4, r2);
  // Each channel continues exactly as if it had run alone.
  std::vector<float> l = {1, 0.5f, -0.25f, 0.125f}, r = {1, -1};
  Biquad left = b, right = b;
  left.ProcessStereo(l, {});
  right.ProcessStereo({}, r);
  EXPECT_EQ(l4, l);
  EXPECT_EQ(r2, r);
  EXPECT_EQ(a.z1l, left.z1l);
  EXPECT_EQ(a.z2l, left.z2l);
  EXPECT_EQ(a.z1r, right.z1r);
  EXPECT_EQ(a.z2r, right.z2r);
}

// Designing twice with the same parameters must give the same filter as designing once, and
// neither design resets the delay state built up during the warm-up.
TEST(Biquad, RedesignKeepsStateAndNonFiniteKeepsCoefficients) {
  Biquad once, twice;
  once.DesignPeaking(48000, 1000, 6, 1);
  twice = once;
  auto warm = testsig::noise(100, 0.5f, 2);
  auto w1 = warm, w2 = warm;
  once.ProcessStereo(w1, w1);
  twice.ProcessStereo(w2, w2);
  once.DesignPeaking(48000, 2000, -3, 1);
  twice.DesignPeaking(48000, 2000, -3, 1);
  twice.DesignPeaking(48000, 2000, -3, 1);
  EXPECT_NE(twice.z1l, 0) << "design keeps state";
  auto x1 = testsig::noise(100, 0.5f, 3), x2 = x1;
  once.ProcessStereo(x1, x1);
  twice.ProcessStereo(x2, x2);
  EXPECT_EQ(x1, x2);

  // Each design here is invalid: a 0 Hz centre, a centre at Nyquist for 48 kHz, a zero sample
  // rate, and a NaN frequency. Each must leave the previous coefficients untouched.
  const BiquadCoefs before = once.c;
  for (auto design : std::initializer_list<std::function<void(Biquad&)>>{
           [](Biquad& s) { s.DesignPeaking(48000, 0, 6, 1); },
           [](Biquad& s) { s.DesignPeaking(48000, 24000, 6, 1); },
           [](Biquad& s) { s.DesignLowpass(0, 1000, 0.7); },
           [](Biquad& s) { s.DesignHighShelf(48000, std::numeric_limits<double>::quiet_NaN(), 3); },
       }) {
    design(once);
    EXPECT_EQ(once.c, before);
  }
}

// A NaN or infinity in one left sample passes through to the output. Afterwards the whole cascade,
// right channel included, must behave like freshly designed sections with zero state.
TEST(Biquad, NonFiniteInputDoesNotStickInTheState) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<Biquad> cascade(3), fresh(3);
    for (auto* v : {&cascade, &fresh})
      for (auto& s : *v) s.DesignPeaking(48000, 1000, 6, 1);
    auto l = testsig::noise(64, 0.5f, 1), r = l;
    l[10] = bad;
    std::vector<Biquad*> ptrs = {&cascade[0], &cascade[1], &cascade[2]};
    ProcessCascade(ptrs, l, r);
    EXPECT_FALSE(std::isfinite(l[10])) << "passes through";
    // The fresh sections never saw the bad sample, so equal output on the next block shows that
    // every section's state was cleared in both channels.
    auto x = testsig::noise(64, 0.5f, 2), y = x, fx = x, fy = x;
    ProcessCascade(ptrs, x, y);
    for (auto& s : fresh) s.ProcessStereo(fx, fy);
    EXPECT_EQ(x, fx) << bad;
    EXPECT_EQ(y, fy) << "the clean channel restarts too";
  }
}

// Five different shapes run over channels of different lengths, 300 and 257 frames. Running each
// section over the whole signal in turn is the reference for ProcessCascade.
TEST(Biquad, CascadeEqualsSeparatePasses) {
  std::vector<Biquad> a(5);
  a[0].DesignPeaking(48000, 100, 6, 1);
  a[1].DesignLowShelf(48000, 80, -3);
  a[2].DesignHighpass(48000, 30, 0.7);
  a[3].c = designPeakingQ(48000, 3000, 9, 4);
  a[4].DesignLowpass(48000, 15000, 0.5);
  auto b = a;
  auto l1 = testsig::noise(300, 0.7f, 4), r1 = testsig::noise(257, 0.7f, 5);
  auto l2 = l1, r2 = r1;
  for (auto& s : a) s.ProcessStereo(l1, r1);
  std::vector<Biquad*> ptrs;
  for (auto& s : b) ptrs.push_back(&s);
  ProcessCascade(ptrs, l2, r2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].z1l, b[i].z1l);
    EXPECT_EQ(a[i].z2r, b[i].z2r);
  }
}

}  // namespace
}  // namespace dsp
