#include "dsp/biquad.h"

#include <algorithm>
#include <cmath>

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
  Recursion(const BiquadCoefs& c, T z1, T z2)
      : b0(T{} + c.b0), b1(T{} + c.b1), b2(T{} + c.b2), a1(T{} + c.a1), a2(T{} + c.a2), s1(z1),
        s2(z2) {}
  // b1*x + z2 is summed first: it does not wait for y, which leaves one
  // multiply and two adds on the recursion's path instead of three adds.
  T step(T in) noexcept {
    const T y = b0 * in + s1;
    s1 = (b1 * in + s2) - a1 * y;
    s2 = b2 * in - a2 * y;
    return y;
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
  for (float& v : x) v = static_cast<float>(r.step(v));
  z1 = r.s1;
  z2 = r.s2;
}

// Each sample is narrowed to a float between sections, as in separate passes.
using FloatPair = float __attribute__((vector_size(8)));
Pair narrowed(Pair y) noexcept {
  return __builtin_convertvector(__builtin_convertvector(y, FloatPair), Pair);
}

void processPair(Biquad& first, Biquad& second, std::span<float> left,
                 std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  Lanes a = lanesOf(first), b = lanesOf(second);
  float* l = left.data();
  float* r = right.data();
  for (std::size_t i = 0; i < n; ++i) {
    const Pair y = b.step(narrowed(a.step(Pair{l[i], r[i]})));
    l[i] = static_cast<float>(y[0]);
    r[i] = static_cast<float>(y[1]);
  }
  storeLanes(a, first);
  storeLanes(b, second);
  for (Biquad* q : {&first, &second}) {
    processMono(q->c, left.subspan(n), q->z1l, q->z2l);
    processMono(q->c, right.subspan(n), q->z1r, q->z2r);
    q->clearNonFiniteState();
  }
}

}  // namespace

void ProcessCascade(std::span<Biquad* const> sections, std::span<float> left,
                    std::span<float> right) noexcept {
  std::size_t i = 0;
  for (; i + 1 < sections.size(); i += 2) processPair(*sections[i], *sections[i + 1], left, right);
  if (i < sections.size()) sections[i]->ProcessStereo(left, right);
}

void Biquad::ProcessStereo(std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  Lanes q = lanesOf(*this);
  float* l = left.data();
  float* r = right.data();
  for (std::size_t i = 0; i < n; ++i) {
    const Pair y = q.step(Pair{l[i], r[i]});
    l[i] = static_cast<float>(y[0]);
    r[i] = static_cast<float>(y[1]);
  }
  storeLanes(q, *this);
  processMono(c, left.subspan(n), z1l, z2l);
  processMono(c, right.subspan(n), z1r, z2r);
  clearNonFiniteState();
}

void Biquad::clearNonFiniteState() noexcept {
  if (!std::isfinite(z1l + z2l + z1r + z2r)) Reset();
}

}  // namespace dsp
