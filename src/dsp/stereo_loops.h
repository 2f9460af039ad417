// The plain loops of the strips and renders over stereo sample blocks
// (splitting, joining, scaling, summing), written in four-float vectors.
// A mixer period runs them on every channel-bus pair, and the default build
// (-O2) vectorises a loop only when its count is a known multiple of the
// vector, which a block's never is. Each gives the same samples as its
// plain loop; sumSquares sums in another order (64-bit, so within rounding).
//
// Thread contract: pure functions over the caller's buffers; any thread,
// audio threads included. Never allocate.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstddef>

namespace dsp {

namespace loops {

// Lanes of x that hold a finite value, all bits set.
inline __m128 finiteMask(__m128 x) noexcept {
  const __m128i exp = _mm_set1_epi32(0x7f800000);
  return _mm_castsi128_ps(
      _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(x), exp), exp), _mm_set1_epi32(-1)));
}

inline float finiteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

}  // namespace loops

// L[i] = io[2i], R[i] = io[2i + 1] for n frames; with finiteOnly a sample
// that is not finite becomes 0 (outside input would stick in the filters).
inline void splitStereo(const float* io, float* L, float* R, std::size_t n, bool finiteOnly = false) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 a = _mm_loadu_ps(io + 2 * i), b = _mm_loadu_ps(io + 2 * i + 4);
    if (finiteOnly) {
      a = _mm_and_ps(a, loops::finiteMask(a));
      b = _mm_and_ps(b, loops::finiteMask(b));
    }
    _mm_storeu_ps(L + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(R + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  for (; i < n; ++i) {
    L[i] = finiteOnly ? loops::finiteOrZero(io[2 * i]) : io[2 * i];
    R[i] = finiteOnly ? loops::finiteOrZero(io[2 * i + 1]) : io[2 * i + 1];
  }
}

// io[2i] = L[i], io[2i + 1] = R[i] for n frames; with clipped each sample
// limited to -1..+1 and one that is not finite written as 0 (for a device).
inline void joinStereo(const float* L, const float* R, float* io, std::size_t n, bool clipped = false) noexcept {
  const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
  auto limit = [&](__m128 x) { return _mm_and_ps(_mm_min_ps(_mm_max_ps(x, lo), hi), loops::finiteMask(x)); };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 l = _mm_loadu_ps(L + i), r = _mm_loadu_ps(R + i);
    if (clipped) {
      l = limit(l);
      r = limit(r);
    }
    _mm_storeu_ps(io + 2 * i, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(io + 2 * i + 4, _mm_unpackhi_ps(l, r));
  }
  for (; i < n; ++i) {
    const float l = L[i], r = R[i];
    io[2 * i] = clipped ? (std::isfinite(l) ? std::fmin(std::fmax(l, -1.0f), 1.0f) : 0.0f) : l;
    io[2 * i + 1] = clipped ? (std::isfinite(r) ? std::fmin(std::fmax(r, -1.0f), 1.0f) : 0.0f) : r;
  }
}

// dst[k] = src[k] x g for n samples (dst may be src).
inline void scaleInto(float* dst, const float* src, std::size_t n, float g) noexcept {
  const __m128 v = _mm_set1_ps(g);
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(dst + k, _mm_mul_ps(_mm_loadu_ps(src + k), v));
  for (; k < n; ++k) dst[k] = src[k] * g;
}

// Interleaved stereo: dst += src x (gl, gr), n frames.
inline void addScaledStereo(float* dst, const float* src, std::size_t n, float gl, float gr) noexcept {
  const __m128 g = _mm_setr_ps(gl, gr, gl, gr);
  std::size_t k = 0;
  for (; k + 4 <= 2 * n; k += 4) {
    _mm_storeu_ps(dst + k, _mm_add_ps(_mm_loadu_ps(dst + k), _mm_mul_ps(_mm_loadu_ps(src + k), g)));
  }
  for (; k < 2 * n; k += 2) {
    dst[k] += src[k] * gl;
    dst[k + 1] += src[k + 1] * gr;
  }
}

// Sum of the squares of n samples, in 64-bit floats.
inline double sumSquares(const float* x, std::size_t n) noexcept {
  __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 v = _mm_loadu_ps(x + k);
    const __m128d lo = _mm_cvtps_pd(v), hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    a = _mm_add_pd(a, _mm_mul_pd(lo, lo));
    b = _mm_add_pd(b, _mm_mul_pd(hi, hi));
  }
  a = _mm_add_pd(a, b);
  double s = _mm_cvtsd_f64(a) + _mm_cvtsd_f64(_mm_unpackhi_pd(a, a));
  for (; k < n; ++k) s += static_cast<double>(x[k]) * x[k];
  return s;
}

}  // namespace dsp
