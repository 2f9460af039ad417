#include "dsp/limiter.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

double smoothing(double ms, double sampleRate) { return std::exp(-1 / (ms / 1000 * sampleRate)); }

float peakOf(std::span<const float> x) noexcept {
  float p = 0;
  for (float v : x) p = std::max(p, std::abs(v));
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

void Limiter::Process(std::span<float> left, std::span<float> right) noexcept {
  times_.acquire();
  const Times t = times_.current();
  if (reset_.take()) {
    rt_.env = 1;
    reductionDB_.store(0, std::memory_order_relaxed);
  }
  const std::size_t n = left.size();
  const std::size_t nr = std::min(n, right.size());
  double g = rt_.env;
  double m = 1;
  // Below the ceiling with the gain resting at (float) unity, every sample
  // passes unchanged and the gain stays where it is: skip the loop.
  const double peak = std::max(peakOf(left), peakOf(right.first(nr)));
  const bool resting = g * t.releaseCoef + (1 - t.releaseCoef) == g &&
                       static_cast<float>(g) == 1.0f;
  if (resting && g * peak <= threshold_) {
    m = std::min(m, n > 0 ? g : 1.0);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const double r = i < nr ? std::abs(double(right[i])) : 0.0;
      const double p = std::max(std::abs(double(left[i])), r);
      const double want = g * p > threshold_ && p > 0 ? threshold_ / p : 1.0;
      const double c = g > want ? t.attackCoef : t.releaseCoef;
      g = g * c + (1 - c) * want;
      m = std::min(m, g);
      const auto gf = static_cast<float>(g);
      left[i] *= gf;
      if (i < nr) right[i] *= gf;
    }
  }
  rt_.env = g;
  reductionDB_.store(m < 1 ? -20 * std::log10(m) : 0.0, std::memory_order_relaxed);
}

}  // namespace dsp
