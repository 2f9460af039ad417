#include "dsp/k_weighting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp {

KStage DesignKShelf(double sr) noexcept {
  const double k = std::tan(5284.078578647628 / sr);
  const double q = 0.7071752369554196;
  const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1 + k / q + k * k;
  return {(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
          2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
}

KStage DesignKHighpass(double sr) noexcept {
  const double k = std::tan(119.8061151453059 / sr);
  const double q = 0.5003270373238773;
  const double d = 1 + k / q + k * k;
  return {1, -2, 1, 2 * (k * k - 1) / d, (1 - k / q + k * k) / d};
}

// Below about 3.4 kHz the shelf's corner passes Nyquist and the design turns
// unstable; such rates are designed as 8 kHz so the state stays finite.
KWeighting::KWeighting(double sr) noexcept
    : s1_(DesignKShelf(std::max(sr, 8000.0))), s2_(DesignKHighpass(std::max(sr, 8000.0))) {}

void KWeighting::Reset() noexcept { std::memset(z_, 0, sizeof z_); }

namespace {
// Two lanes: left and right. GCC and clang lower this to SSE2 on x86-64 and
// to scalar pairs elsewhere.
typedef double v2d __attribute__((vector_size(16)));
}  // namespace

double KWeighting::SumSquares(const float* l, const float* r, std::size_t n) noexcept {
  // Transposed direct form II with the output substituted into the state
  // updates: z1' = (b1 - a1 b0) x + z2 - a1 z1, z2' = (b2 - a2 b0) x - a2 z1.
  // z1 then waits on two dependent operations per sample (multiply,
  // subtract) instead of four (add, multiply, subtract, add): the recursion,
  // the meter's longest chain, is half as long. Rounding differs from the
  // plain form by about 1e-10 of the energy.
  const auto lanes = [](double v) { return v2d{v, v}; };
  const v2d b10 = lanes(s1_.b0), c11 = lanes(s1_.b1 - s1_.a1 * s1_.b0), c12 = lanes(s1_.b2 - s1_.a2 * s1_.b0);
  const v2d a11 = lanes(s1_.a1), a12 = lanes(s1_.a2);
  const v2d b20 = lanes(s2_.b0), c21 = lanes(s2_.b1 - s2_.a1 * s2_.b0), c22 = lanes(s2_.b2 - s2_.a2 * s2_.b0);
  const v2d a21 = lanes(s2_.a1), a22 = lanes(s2_.a2);
  v2d z11 = {z_[0][0], z_[0][1]}, z12 = {z_[0][2], z_[0][3]};
  v2d z21 = {z_[1][0], z_[1][1]}, z22 = {z_[1][2], z_[1][3]};
  v2d acc = {0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const v2d x = {static_cast<double>(l[i]), static_cast<double>(r[i])};
    const v2d y1 = b10 * x + z11;
    const v2d y2 = b20 * y1 + z21;
    const v2d n11 = (c11 * x + z12) - a11 * z11;
    z12 = c12 * x - a12 * z11;
    z11 = n11;
    const v2d n21 = (c21 * y1 + z22) - a21 * z21;
    z22 = c22 * y1 - a22 * z21;
    z21 = n21;
    acc += y2 * y2;
  }
  z_[0][0] = z11[0], z_[0][1] = z11[1], z_[0][2] = z12[0], z_[0][3] = z12[1];
  z_[1][0] = z21[0], z_[1][1] = z21[1], z_[1][2] = z22[0], z_[1][3] = z22[1];
  return acc[0] + acc[1];
}

}  // namespace dsp
