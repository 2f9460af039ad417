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
    for (int p = 0; p < kPhases; ++p) tapsByK_[k][p] = static_cast<float>(taps_[p][k]);
}

void TruePeak::Reset() noexcept { std::memset(hist_, 0, sizeof hist_); }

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
#if defined(__SSE2__)
    __m128 t[kTaps];
    for (int k = 0; k < kTaps; ++k) t[k] = _mm_load_ps(tapsByK_[k]);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 vmax = _mm_setzero_ps();
    for (std::size_t i = 0; i < n; ++i) {
      const float* newest = buf + i + kHist;
      __m128 acc = _mm_mul_ps(t[0], _mm_set1_ps(newest[0]));
      for (int k = 1; k < kTaps; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(t[k], _mm_set1_ps(newest[-k])));
      vmax = _mm_max_ps(vmax, _mm_and_ps(acc, absMask));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, vmax);
    peak = std::max({peak, lanes[0], lanes[1], lanes[2], lanes[3]});
#else
    for (std::size_t i = 0; i < n; ++i) {
      const float* newest = buf + i + kHist;
      for (int p = 0; p < kPhases; ++p) {
        float acc = 0;
        for (int k = 0; k < kTaps; ++k) acc += tapsByK_[k][p] * newest[-k];
        peak = std::max(peak, std::fabs(acc));
      }
    }
#endif
    std::memcpy(hist, buf + n, sizeof(float) * kHist);
    done += n;
  }
  return peak;
}

}  // namespace dsp
