#include "dsp/biquad.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace dsp {

namespace {

// Left and right run side by side in the two lanes of one vector: the same
// arithmetic per channel as two separate loops, but the two recursions
// overlap, which halves the time of this latency-bound loop.
using Pair = double __attribute__((vector_size(16)));

// The transposed direct form II recursion over one channel (T = double) or
// both channels side by side (T = Pair).
template <class T>
struct Recursion {
  T b0, b1, b2, a1, a2, s1, s2;
  Recursion() = default;
  Recursion(const BiquadCoefs& c, T z1, T z2)
      : b0(T{} + c.b0), b1(T{} + c.b1), b2(T{} + c.b2), a1(T{} + c.a1), a2(T{} + c.a2), s1(z1),
        s2(z2) {}
  // b1*x + z2 is summed first: it does not wait for y, which leaves one
  // multiply and two adds on the recursion's path instead of three adds.
  // Takes the input in v and leaves the output there (by reference, so that
  // the wide vectors below are never passed by value outside AVX code).
  __attribute__((always_inline)) void step(T& v) noexcept {
    const T in = v;
    const T y = b0 * in + s1;
    s1 = (b1 * in + s2) - a1 * y;
    s2 = b2 * in - a2 * y;
    v = y;
  }
};

using Lanes = Recursion<Pair>;

Lanes lanesOf(const Biquad& q) { return Lanes(q.c, Pair{q.z1l, q.z1r}, Pair{q.z2l, q.z2r}); }

void storeLanes(const Lanes& r, Biquad& q) noexcept {
  q.z1l = r.s1[0], q.z1r = r.s1[1];
  q.z2l = r.s2[0], q.z2r = r.s2[1];
}

void processMono(const BiquadCoefs& c, std::span<float> x, double& z1, double& z2) noexcept {
  Recursion<double> r(c, z1, z2);
  for (float& v : x) {
    double y = v;
    r.step(y);
    v = static_cast<float>(y);
  }
  z1 = r.s1;
  z2 = r.s2;
}

// Each sample is narrowed to a float between sections, as in separate passes.
Pair narrowed(Pair y) noexcept { return Pair(_mm_cvtps_pd(_mm_cvtpd_ps(__m128d(y)))); }

// The cascade runs several sections per pass over a chunk of frames. One
// section's recursion is latency-bound (each sample waits for the one
// before); the sections of a pass recur independently of each other (see
// runGroup), so the processor overlaps their recursions and the pass runs at
// the arithmetic throughput instead. Between passes the samples wait in a
// stack buffer as doubles, which hold the narrowed floats exactly.
constexpr int kGroup = 4;
constexpr std::size_t kChunk = 512;

struct Planar {
  float* l;
  float* r;
  Pair load(std::size_t i) const noexcept { return Pair{l[i], r[i]}; }
  void store(std::size_t i, Pair y) const noexcept {
    l[i] = static_cast<float>(y[0]);
    r[i] = static_cast<float>(y[1]);
  }
};

struct Scratch {
  Pair* p;
  Pair load(std::size_t i) const noexcept { return p[i]; }
  void store(std::size_t i, Pair y) const noexcept { p[i] = narrowed(y); }
};

// Runs K sections over m samples from `in` to `out`, skewed: in step t
// section k takes sample t - k, the output section k - 1 left in the step
// before, so that no section of a step waits for another. The steps are
// 0 .. m + K - 2; in the first and last K - 1 of them only some sections
// have a sample.
template <int K, class In, class Out>
void runGroup(Biquad* const* sections, In in, Out out, std::size_t m) noexcept {
  Lanes q[K];
  Pair wait[K];  // wait[k]: the sample for section k (k > 0)
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) q[k] = lanesOf(*sections[k]);
  // Sections lo..hi-1 take their samples of step t; from the last section
  // down, so that each reads its sample before the one before it refills it.
  auto step = [&](std::size_t t, int lo, int hi) __attribute__((always_inline)) {
#pragma GCC unroll 8
    for (int k = K - 1; k >= 0; --k) {
      if (k < lo || k >= hi) continue;
      Pair y = k == 0 ? in.load(t) : wait[k];
      q[k].step(y);
      if (k == K - 1) out.store(t - k, y);
      else wait[k + 1] = narrowed(y);
    }
  };
  auto edge = [&](std::size_t t) {
    step(t, t + 1 > m ? static_cast<int>(t + 1 - m) : 0,
         static_cast<int>(std::min<std::size_t>(K, t + 1)));
  };
  const std::size_t full = K - 1;
  std::size_t t = 0;
  for (; t < std::min(full, m); ++t) edge(t);
  for (; t < m; ++t) step(t, 0, K);
  for (; t < m + full; ++t) edge(t);
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) storeLanes(q[k], *sections[k]);
}

// With AVX, two sections share one four-lane vector (left and right of the
// first, then of the second), the second one sample behind the first, which
// halves the instructions per section. The arithmetic per lane is the same
// as above, so the output is too.
constexpr int kWidePairs = 6;
using Quad = double __attribute__((vector_size(32)));
using QuadMask = long long __attribute__((vector_size(32)));

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

Recursion<Quad> quadOf(const Biquad& a, const Biquad& b) noexcept {
  Recursion<Quad> r;
  auto both = [&](double BiquadCoefs::*m) { return Quad{a.c.*m, a.c.*m, b.c.*m, b.c.*m}; };
  r.b0 = both(&BiquadCoefs::b0), r.b1 = both(&BiquadCoefs::b1), r.b2 = both(&BiquadCoefs::b2);
  r.a1 = both(&BiquadCoefs::a1), r.a2 = both(&BiquadCoefs::a2);
  r.s1 = Quad{a.z1l, a.z1r, b.z1l, b.z1r};
  r.s2 = Quad{a.z2l, a.z2r, b.z2l, b.z2r};
  return r;
}

void storeQuad(const Recursion<Quad>& r, Biquad& a, Biquad& b) noexcept {
  a.z1l = r.s1[0], a.z1r = r.s1[1], b.z1l = r.s1[2], b.z1r = r.s1[3];
  a.z2l = r.s2[0], a.z2r = r.s2[1], b.z2l = r.s2[2], b.z2r = r.s2[3];
}

Quad narrowedQuad(Quad y) noexcept { return Quad(_mm256_cvtps_pd(_mm256_cvtpd_ps(__m256d(y)))); }

// runGroup for 2P sections, section pairs in vectors, and with Odd one more
// section alone in two lanes; section j still takes sample t - j in step t.
// In the edge steps a section without a sample keeps its state (its lanes'
// output is never used).
template <int P, bool Odd, class In, class Out>
void runPairs(Biquad* const* sections, In in, Out out, std::size_t m) noexcept {
  constexpr std::size_t kLast = 2 * P - (Odd ? 0 : 1);  // the last section
  // In the first and the last kLast steps only some sections have a sample.
  // Given at least kLast samples, those samples are taken section by section
  // instead (a triangle before the steps and one after): the same
  // arithmetic in the same order per section, without the whole masked
  // steps, which would cost a period of 128 frames a fifth of its time.
  const bool triangles = m >= kLast;
  // pending[j]: the narrowed input of section j's next sample (j >= 1).
  Pair pending[kLast + 2] = {};
  if (triangles) {
    Pair carry[kLast];  // the outputs of one section, the next one's inputs
    for (std::size_t s = 0; s < kLast; ++s) carry[s] = in.load(s);
    // Section j takes samples 0 .. kLast - 1 - j: in step kLast it takes
    // kLast - j, as in every step after.
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kLast; ++j) {
      Lanes r = lanesOf(*sections[j]);
      const std::size_t count = kLast - j;
#pragma GCC unroll 16
      for (std::size_t s = 0; s < count; ++s) {
        Pair y = carry[s];
        r.step(y);
        carry[s] = narrowed(y);
      }
      storeLanes(r, *sections[j]);
      pending[j + 1] = carry[count - 1];
    }
  }
  Recursion<Quad> q[P];
  Quad wait[P];  // wait[p]: narrowed outputs of pair p from the step before
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p) {
    q[p] = quadOf(*sections[2 * p], *sections[2 * p + 1]);
    wait[p] = Quad(_mm256_set_m128d(__m128d(pending[2 * p + 2]), __m128d(pending[2 * p + 1])));
  }
  Lanes odd;
  if constexpr (Odd) odd = lanesOf(*sections[2 * P]);
  auto step = [&](std::size_t t, bool edge) __attribute__((always_inline)) {
    auto has = [&](std::size_t j) { return t >= j && t - j < m; };
    // Pair p takes the second output of pair p - 1 (or the input) and its own
    // first output.
    Quad x[P];
    const Pair input = !edge || t < m ? in.load(t) : Pair{};
    x[0] = Quad(_mm256_permute2f128_pd(_mm256_castpd128_pd256(__m128d(input)),
                                        __m256d(wait[0]), 0x20));
#pragma GCC unroll 8
    for (int p = 1; p < P; ++p)
      x[p] = Quad(_mm256_permute2f128_pd(__m256d(wait[p - 1]), __m256d(wait[p]), 0x21));
    Pair y = Pair(_mm256_extractf128_pd(__m256d(wait[P - 1]), 1));
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
      const Quad s1 = q[p].s1, s2 = q[p].s2;
      q[p].step(x[p]);
      if (edge) {
        const long long a = has(2 * p) ? -1 : 0, b = has(2 * p + 1) ? -1 : 0;
        const QuadMask keep = QuadMask{a, a, b, b} == 0;
        q[p].s1 = keep ? s1 : q[p].s1;
        q[p].s2 = keep ? s2 : q[p].s2;
      }
      wait[p] = narrowedQuad(x[p]);
    }
    if constexpr (Odd) {
      const Lanes before = odd;
      odd.step(y);
      if (edge && !has(kLast)) odd = before;
    } else {
      y = Pair(_mm256_extractf128_pd(__m256d(x[P - 1]), 1));
    }
    if (!edge || has(kLast)) out.store(t - kLast, y);
  };
  if (triangles) {
    for (std::size_t t = kLast; t < m; ++t) step(t, false);
  } else {
    for (std::size_t t = 0; t < m + kLast; ++t) step(t, true);
  }
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p) storeQuad(q[p], *sections[2 * p], *sections[2 * p + 1]);
  if constexpr (Odd) storeLanes(odd, *sections[2 * P]);
  if (!triangles) return;
  // Section j still takes samples m - j .. m - 1: the first from the pipe,
  // the rest from section j - 1 just before.
#pragma GCC unroll 8
  for (std::size_t j = 1; j <= kLast; ++j) {
    const __m256d w = __m256d(wait[(j - 1) / 2]);
    pending[j] = Pair((j - 1) % 2 ? _mm256_extractf128_pd(w, 1) : _mm256_castpd256_pd128(w));
  }
  Pair carry[kLast];
#pragma GCC unroll 16
  for (std::size_t j = 1; j <= kLast; ++j) {
    Lanes r = lanesOf(*sections[j]);
    Pair next = pending[j];
#pragma GCC unroll 16
    for (std::size_t s = 0; s < j; ++s) {
      Pair y = next;
      if (s + 1 < j) next = carry[s];
      r.step(y);
      if (j == kLast) out.store(m - j + s, y);
      else carry[s] = narrowed(y);
    }
    storeLanes(r, *sections[j]);
  }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const bool kHasAVX = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();
std::atomic<bool> useWide{kHasAVX};

// Runs k sections: 1 <= k <= kGroup or, wide, 2 <= k <= 2 * kWidePairs + 1.
template <class In, class Out>
void runSections(bool wide, int k, Biquad* const* sections, In in, Out out,
                 std::size_t m) noexcept {
  if (wide) {
    [&]<int... P>(std::integer_sequence<int, P...>) {
      ((k == 2 * (P + 1) ? runPairs<P + 1, false>(sections, in, out, m) : void()), ...);
      ((k == 2 * (P + 1) + 1 ? runPairs<P + 1, true>(sections, in, out, m) : void()), ...);
    }(std::make_integer_sequence<int, kWidePairs>{});
  } else {
    [&]<int... K>(std::integer_sequence<int, K...>) {
      ((k == K + 1 ? runGroup<K + 1>(sections, in, out, m) : void()), ...);
    }(std::make_integer_sequence<int, kGroup>{});
  }
}

// The sections of the next pass out of `left` still to run: wide passes take
// pairs, the last one an odd section too.
std::size_t passSize(bool wide, std::size_t left) noexcept {
  if (!wide) return std::min<std::size_t>(kGroup, left);
  constexpr std::size_t kPairs = 2 * kWidePairs;
  if (left % 2 == 1 && left <= kPairs + 1) return left;
  return std::min(kPairs, left & ~std::size_t{1});
}

// Both channels over their common length, chunk by chunk, each chunk through
// every pass in turn.
void processCommon(std::span<Biquad* const> sections, float* l, float* r,
                   std::size_t n) noexcept {
  const std::size_t count = sections.size();
  const bool wideOK = useWide.load(std::memory_order_relaxed);
  Pair buffer[kChunk];
  for (std::size_t at = 0; at < n; at += kChunk) {
    const std::size_t m = std::min(kChunk, n - at);
    const Planar io{l + at, r + at};
    const Scratch scratch{buffer};
    for (std::size_t g = 0; g < count;) {
      const std::size_t left = count - g;
      const bool wide = wideOK && left >= 2;
      const std::size_t k = passSize(wide, left);
      const bool first = g == 0, last = g + k == count;
      Biquad* const* group = sections.data() + g;
      const int ki = static_cast<int>(k);
      if (first && last) runSections(wide, ki, group, io, io, m);
      else if (first) runSections(wide, ki, group, io, scratch, m);
      else if (last) runSections(wide, ki, group, scratch, io, m);
      else runSections(wide, ki, group, scratch, scratch, m);
      g += k;
    }
  }
}

}  // namespace

void ProcessCascade(std::span<Biquad* const> sections, std::span<float> left,
                    std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  processCommon(sections, left.data(), right.data(), n);
  const bool tail = left.size() != right.size();
  for (Biquad* q : sections) {
    if (tail) {
      processMono(q->c, left.subspan(n), q->z1l, q->z2l);
      processMono(q->c, right.subspan(n), q->z1r, q->z2r);
    }
    q->clearNonFiniteState();
  }
}

void Biquad::ProcessStereo(std::span<float> left, std::span<float> right) noexcept {
  Biquad* const self = this;
  ProcessCascade({&self, 1}, left, right);
}

void Biquad::clearNonFiniteState() noexcept {
  if (!std::isfinite(z1l + z2l + z1r + z2r)) Reset();
}

}  // namespace dsp

namespace dsp {

bool UseWideVectors(bool on) noexcept {
  useWide.store(on && kHasAVX, std::memory_order_relaxed);
  return on && kHasAVX;
}

}  // namespace dsp
