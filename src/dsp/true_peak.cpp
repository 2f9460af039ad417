#include "dsp/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dsp {

TruePeak::TruePeak() noexcept {
  constexpr double kPi = 3.141592653589793;
  constexpr int kN = kPhases * kTaps;
  for (int n = 0; n < kN; ++n) {
    const double x = (n - 23.5) / 4.0;
    const double sinc = std::sin(kPi * x) / (kPi * x);
    const double w = 0.42 - 0.5 * std::cos(2 * kPi * n / (kN - 1)) + 0.08 * std::cos(4 * kPi * n / (kN - 1));
    taps_[n % kPhases][n / kPhases] = sinc * w;
  }
  for (auto& phase : taps_) {
    double sum = 0;
    for (double t : phase) sum += t;
    for (double& t : phase) t /= sum;
  }
  for (int k = 0; k < kTaps; ++k)
    for (int p = 0; p < kPhases; ++p) std::fill(std::begin(tapSplat_[k][p]), std::end(tapSplat_[k][p]), static_cast<float>(taps_[p][k]));
}

void TruePeak::Reset() noexcept { std::memset(hist_, 0, sizeof hist_); }

// One interpolated value: phase p at the sample `newest` points to. Sums in
// the same order as the vector loop, so both give the same bits.
float TruePeak::interpolate(int p, const float* newest) const noexcept {
  float acc = tapSplat_[0][p][0] * newest[0];
  for (int k = 1; k < kTaps; ++k) acc += tapSplat_[k][p][0] * newest[-k];
  return acc;
}

float TruePeak::Run(int ch, std::span<const float> x) noexcept {
  // Work in chunks: history followed by the chunk, contiguous, so output i
  // reads buf[i .. i + kTaps - 1] with the newest sample last.
  constexpr std::size_t kChunk = 256;
  constexpr std::size_t kHist = kTaps - 1;
  float buf[kHist + kChunk];
  float peak = 0;
  float* hist = hist_[ch];
  for (std::size_t done = 0; done < x.size();) {
    const std::size_t n = std::min(kChunk, x.size() - done);
    std::memcpy(buf, hist, sizeof(float) * kHist);
    std::memcpy(buf + kHist, x.data() + done, sizeof(float) * n);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four consecutive outputs per phase at a time: one unaligned load of the
    // input serves tap k of all four phases, and no lane needs a broadcast.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 vmax = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4) {
      const float* newest = buf + i + kHist;
      __m128 x0 = _mm_loadu_ps(newest);
      __m128 a0 = _mm_mul_ps(_mm_load_ps(tapSplat_[0][0]), x0);
      __m128 a1 = _mm_mul_ps(_mm_load_ps(tapSplat_[0][1]), x0);
      __m128 a2 = _mm_mul_ps(_mm_load_ps(tapSplat_[0][2]), x0);
      __m128 a3 = _mm_mul_ps(_mm_load_ps(tapSplat_[0][3]), x0);
#pragma GCC unroll 11
      for (int k = 1; k < kTaps; ++k) {
        const __m128 xk = _mm_loadu_ps(newest - k);
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(tapSplat_[k][0]), xk));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(tapSplat_[k][1]), xk));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(tapSplat_[k][2]), xk));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(tapSplat_[k][3]), xk));
      }
      const __m128 m01 = _mm_max_ps(_mm_and_ps(a0, absMask), _mm_and_ps(a1, absMask));
      const __m128 m23 = _mm_max_ps(_mm_and_ps(a2, absMask), _mm_and_ps(a3, absMask));
      vmax = _mm_max_ps(vmax, _mm_max_ps(m01, m23));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, vmax);
    peak = std::max({peak, lanes[0], lanes[1], lanes[2], lanes[3]});
#endif
    for (; i < n; ++i)
      for (int p = 0; p < kPhases; ++p) peak = std::max(peak, std::fabs(interpolate(p, buf + i + kHist)));
    std::memcpy(hist, buf + n, sizeof(float) * kHist);
    done += n;
  }
  return peak;
}

}  // namespace dsp
