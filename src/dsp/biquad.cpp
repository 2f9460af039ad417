#include "dsp/biquad.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

// Left and right run side by side in the two lanes of one vector: the same
// arithmetic per channel as two separate loops, but the two recursions
// overlap, which halves the time of this latency-bound loop.
using Pair = double __attribute__((vector_size(16)));

void processMono(const BiquadCoefs& c, std::span<float> x, double& z1, double& z2) noexcept {
  double s1 = z1, s2 = z2;
  for (float& v : x) {
    const double in = v;
    const double y = c.b0 * in + s1;
    s1 = c.b1 * in - c.a1 * y + s2;
    s2 = c.b2 * in - c.a2 * y;
    v = static_cast<float>(y);
  }
  z1 = s1;
  z2 = s2;
}

struct Lanes {
  Pair b0, b1, b2, a1, a2, s1, s2;
  explicit Lanes(const Biquad& q)
      : b0{q.c.b0, q.c.b0}, b1{q.c.b1, q.c.b1}, b2{q.c.b2, q.c.b2}, a1{q.c.a1, q.c.a1},
        a2{q.c.a2, q.c.a2}, s1{q.z1l, q.z1r}, s2{q.z2l, q.z2r} {}
  Pair step(Pair in) noexcept {
    const Pair y = b0 * in + s1;
    s1 = b1 * in - a1 * y + s2;
    s2 = b2 * in - a2 * y;
    return y;
  }
  void store(Biquad& q) const noexcept {
    q.z1l = s1[0], q.z1r = s1[1];
    q.z2l = s2[0], q.z2r = s2[1];
  }
};

// Each sample is narrowed to a float between sections, as in separate passes.
using FloatPair = float __attribute__((vector_size(8)));
Pair narrowed(Pair y) noexcept {
  return __builtin_convertvector(__builtin_convertvector(y, FloatPair), Pair);
}

void processPair(Biquad& first, Biquad& second, std::span<float> left,
                 std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  Lanes a(first), b(second);
  float* l = left.data();
  float* r = right.data();
  for (std::size_t i = 0; i < n; ++i) {
    const Pair y = b.step(narrowed(a.step(Pair{l[i], r[i]})));
    l[i] = static_cast<float>(y[0]);
    r[i] = static_cast<float>(y[1]);
  }
  a.store(first);
  b.store(second);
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
  Lanes q(*this);
  float* l = left.data();
  float* r = right.data();
  for (std::size_t i = 0; i < n; ++i) {
    const Pair y = q.step(Pair{l[i], r[i]});
    l[i] = static_cast<float>(y[0]);
    r[i] = static_cast<float>(y[1]);
  }
  q.store(*this);
  processMono(c, left.subspan(n), z1l, z2l);
  processMono(c, right.subspan(n), z1r, z2r);
  clearNonFiniteState();
}

void Biquad::clearNonFiniteState() noexcept {
  if (!std::isfinite(z1l + z2l + z1r + z2r)) Reset();
}

}  // namespace dsp
