/*
 * Tests the measurement sweep and how it is found in a recording. BuildChirp's output is checked
 * for length, zero ends, a 0.5 peak and a quiet fade-in. FindChirpArrival is compared with a NumPy
 * cross-correlation of the same recording and sweep, with noise, an inverted gain and a later
 * reflection. It must report no arrival when either signal is empty, silent or too short. The last
 * test checks that alignFFT's inverse undoes its forward transform.
 */
#include "dsp/chirp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/fft.h"
#include "numpy_ref.h"
#include "signals.h"

namespace {

TEST(Chirp, LengthFadesAndLevel) {
  const struct {
    int rate;
    std::size_t n, fade;
  } cases[] = {{48000, 19200, 240}, {44100, 17640, 220}};
  for (const auto& c : cases) {
    const auto x = dsp::BuildChirp(c.rate);
    ASSERT_EQ(x.size(), c.n);
    EXPECT_EQ(x.front(), 0.0f);
    EXPECT_EQ(x.back(), 0.0f);
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 1e-3);
    // Inside the fade the envelope still holds the sweep below half scale.
    float fadePeak = 0;
    for (std::size_t i = 0; i < c.fade / 2; ++i) fadePeak = std::max(fadePeak, std::fabs(x[i]));
    EXPECT_LT(fadePeak, 0.26f);
  }
}

TEST(Chirp, ArrivalMatchesNumpyCorrelationExactly) {
  const auto ref = dsp::BuildChirp(48000);
  const struct {
    std::size_t at;
    float gain;
    float noise;
  } cases[] = {{1000, 0.3f, 0.02f}, {0, 1.0f, 0.0f}, {12800, 0.05f, 0.05f}, {777, -0.7f, 0.1f}};
  for (const auto& c : cases) {
    auto rec = dsp::testsig::noise(32000, c.noise, static_cast<unsigned>(c.at + 1));
    for (std::size_t i = 0; i < ref.size() && c.at + i < rec.size(); ++i) rec[c.at + i] += c.gain * ref[i];
    // A weaker, later reflection.
    for (std::size_t i = 0; i < ref.size() && c.at + 3000 + i < rec.size(); ++i) rec[c.at + 3000 + i] += 0.3f * c.gain * ref[i];
    // Quality is the correlation peak over the correlation's RMS, so a clear arrival must stand
    // well above it; the test requires more than 4.
    const auto got = dsp::FindChirpArrival(rec, ref);
    const auto want = dsp::testref::numpy(R"(
x, y = inputs
c = np.abs(np.correlate(x.astype(np.float64), y.astype(np.float64), 'valid'))
out = [np.argmax(c), c.max() / np.sqrt(np.mean(c ** 2))]
)",
                                          {rec, ref});
    EXPECT_EQ(got.lag, static_cast<std::int64_t>(want[0])) << c.at;
    EXPECT_EQ(got.lag, static_cast<std::int64_t>(c.at));
    EXPECT_NEAR(got.quality, want[1], 1e-6 * want[1]) << c.at;
    EXPECT_GT(got.quality, 4);
  }
}

TEST(Chirp, NoAnswerForSilenceOrShortRecordings) {
  const auto ref = dsp::BuildChirp(48000);
  // tooShort is one sample shorter than the sweep, which leaves no complete position to correlate.
  const std::vector<float> silence(48000, 0.0f), tooShort(ref.begin(), ref.end() - 1);
  const struct {
    const char* name;
    std::vector<float> rec;
    std::vector<float> ref;
  } cases[] = {{"silence", silence, ref}, {"shorter", tooShort, ref}, {"empty", {}, ref}, {"no sweep", silence, {}}};
  for (const auto& c : cases) {
    const auto got = dsp::FindChirpArrival(c.rec, c.ref);
    EXPECT_EQ(got.lag, -1) << c.name;
    EXPECT_EQ(got.quality, 0) << c.name;
  }
  // A recording equal to the sweep has exactly one valid lag, so the peak equals its own RMS and
  // quality is 1.
  const auto same = dsp::FindChirpArrival(ref, ref);
  EXPECT_EQ(same.lag, 0);
  EXPECT_DOUBLE_EQ(same.quality, 1);
}

TEST(Chirp, InverseTransformUndoesTheForward) {
  auto re = dsp::testsig::noise(1024, 1, 5);
  std::vector<double> r(re.begin(), re.end()), i(1024, 0.0);
  dsp::alignFFT(r, i, false);
  dsp::alignFFT(r, i, true);
  for (std::size_t k = 0; k < r.size(); ++k) {
    EXPECT_NEAR(r[k], re[k], 1e-12);
    EXPECT_NEAR(i[k], 0, 1e-12);
  }
  // A one-point transform leaves the real part as it was.
  std::vector<double> one{3.0}, oneIm{1.0};
  dsp::alignFFT(one, oneIm, true);
  EXPECT_EQ(one[0], 3.0);
}

}  // namespace
