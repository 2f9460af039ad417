/*
 * Tests the PinkNoise generator. One check takes 60 s at 48 kHz and needs every band of the 31
 * third-octave bands to lie within 0.5 dB of their mean, as equal energy per band requires. The
 * same run must not allocate and must give identical left and right channels. The other check
 * shows that level 0 writes zeros yet consumes the generator's sequence.
 */
#include "dsp/pink_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "base/rt.h"
#include "dsp/band_freqs.h"
#include "numpy_ref.h"
#include "support/alloc_counter.h"

namespace {

TEST(PinkNoise, FlatInThirdOctavesOverSixtySeconds) {
  constexpr std::size_t kN = 60 * 48000;
  dsp::PinkNoise gen(42);
  std::vector<float> l(kN), r(kN);
  testsupport::resetAudioAllocs();
  {
    base::AudioWork work;
    // 60 × 48000 = 2 880 000 is exactly 5625 blocks of 512, so the last block ends at the end of
    // the buffers.
    for (std::size_t i = 0; i < kN; i += 512) gen.Fill({l.data() + i, 512}, {r.data() + i, 512}, 1.0);
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  EXPECT_EQ(l, r);

  std::vector<float> centres(dsp::kBandFreqs31.begin(), dsp::kBandFreqs31.end());
  // Each band sums FFT power from fc·2^(-1/6) up to fc·2^(1/6), one third of an octave wide around
  // each centre.
  const auto bands = dsp::testref::numpy(R"(
x, c = inputs
spec = np.abs(np.fft.rfft(x.astype(np.float64))) ** 2
f = np.fft.rfftfreq(len(x), 1 / 48000)
out = [10 * np.log10(spec[(f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))].sum()) for fc in c.astype(np.float64)]
)",
                                         {l, centres});
  ASSERT_EQ(bands.size(), 31u);
  const double mean = std::accumulate(bands.begin(), bands.end(), 0.0) / 31;
  for (std::size_t b = 0; b < bands.size(); ++b) EXPECT_NEAR(bands[b], mean, 0.5) << dsp::kBandFreqs31[b] << " Hz";
}

TEST(PinkNoise, LevelZeroWritesZerosButAdvancesTheGenerator) {
  dsp::PinkNoise a(7), b(7);
  std::vector<float> l(300, 1.0f), r(200, 1.0f), l2(100), r2(100), l3(100), r3(100);
  // l has 300 samples and r 200, so only the first 200 of each are written.
  a.Fill(l, r, 0.0);
  for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(l[i], 0.0f);
  EXPECT_EQ(l[200], 1.0f);  // past the shorter list: untouched
  std::vector<float> skip(200);
  // b draws the same 200 samples at full level, so from here on a and b must produce equal output
  // if level 0 advanced a.
  b.Fill(skip, skip, 1.0);
  a.Fill(l2, r2, 0.5);
  b.Fill(l3, r3, 0.5);
  EXPECT_EQ(l2, l3);
  EXPECT_EQ(l2, r2);
}

}  // namespace
