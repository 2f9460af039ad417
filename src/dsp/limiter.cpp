#include "dsp/limiter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>

namespace dsp {

namespace {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));

double smoothing(double ms, double sampleRate) { return std::exp(-1 / (ms / 1000 * sampleRate)); }

// Largest magnitude in x; NaNs are passed over.
float peakOf(std::span<const float> x) noexcept {
  Float4 acc = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= x.size(); i += 4) {
    Float4 v;
    std::memcpy(&v, x.data() + i, sizeof v);
    v = reinterpret_cast<Float4>(reinterpret_cast<Int4>(v) & 0x7fffffff);
    acc = v > acc ? v : acc;
  }
  float p = std::max(std::max(acc[0], acc[1]), std::max(acc[2], acc[3]));
  for (; i < x.size(); ++i) p = std::max(p, std::abs(x[i]));
  return p;
}

}  // namespace

Limiter::Limiter(double sampleRate) : threshold_(std::pow(10.0, kCeilingDB / 20)) {
  SetTimes(kAttackMS, kReleaseMS, sampleRate);
}

void Limiter::SetTimes(double attackMS, double releaseMS, double sampleRate) {
  times_.edit() = {smoothing(attackMS, sampleRate), smoothing(releaseMS, sampleRate)};
  times_.publish();
}

void Limiter::Process(std::span<float> left, std::span<float> right, Piece piece) noexcept {
  const bool first = piece == Piece::First;
  if (first) times_.acquire();
  const Times t = times_.current();
  if (first && reset_.take()) {
    rt_.env = 1;
    reductionDB_.store(0, std::memory_order_relaxed);
  }
  const std::size_t n = left.size();
  const std::size_t nr = std::min(n, right.size());
  const double thr = threshold_;
  double g = rt_.env;
  double m = 1;
  // Below the ceiling with the gain resting at (float) unity, every sample
  // passes unchanged and the gain stays where it is: skip the recursion.
  const double peak = std::max(peakOf(left), peakOf(right.first(nr)));
  const bool resting = g * t.releaseCoef + (1 - t.releaseCoef) == g &&
                       static_cast<float>(g) == 1.0f;
  if (resting && g * peak <= thr) {
    if (n > 0) m = std::min(m, g);
  } else {
    auto step = [&](double p) {
      // The wanted gain: the ceiling over the peak when the peak would pass
      // it, else unity; a falling gain follows the attack time.
      const double want = g * p > thr && p > 0 ? thr / p : 1.0;
      const double c = g > want ? t.attackCoef : t.releaseCoef;
      g = g * c + (1 - c) * want;
      m = std::min(m, g);
      return static_cast<float>(g);
    };
    std::size_t i = 0;
    for (; i < nr; ++i) {
      const float gf = step(std::max(std::abs(double(left[i])), std::abs(double(right[i]))));
      left[i] *= gf;
      right[i] *= gf;
    }
    for (; i < n; ++i) left[i] *= step(std::abs(double(left[i])));
  }
  rt_.env = g;
  reductionDB_.store(m < 1 ? -20 * std::log10(m) : 0.0, std::memory_order_relaxed);
}

}  // namespace dsp
