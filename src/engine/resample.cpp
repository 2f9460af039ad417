#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine {

namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
  double sum = 1, term = 1;
  for (int m = 1; m <= 49; ++m) {
    const double r = x / (2.0 * m);
    term *= r * r;
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

constexpr double kBeta = 9.0;

}  // namespace

// ---- sincResampler ----------------------------------------------------------

sincResampler::sincResampler(double cutoff)
    : table_(static_cast<std::size_t>((kPhases + 1) * kTaps)) {
  reserve(4096);
  design(cutoff);
  reset();
}

void sincResampler::design(double cutoff) noexcept {
  if (!std::isfinite(cutoff) || cutoff > kMaxCutoff) cutoff = kMaxCutoff;
  if (cutoff < kMinCutoff) cutoff = kMinCutoff;
  cutoff_ = cutoff;
  const double i0beta = besselI0(kBeta);
  const double pi = std::numbers::pi;
  for (int p = 0; p <= kPhases; ++p) {
    const double frac = p * 0.00390625;
    double h[kTaps];
    double sum = 0;
    for (int k = 0; k < kTaps; ++k) {
      const double x = (k - 15) - frac;
      const double s = std::fabs(x) < 1e-9 ? cutoff : std::sin(pi * cutoff * x) / (pi * x);
      const double u = x / 16;
      const double w = (u > -1 && u < 1) ? besselI0(kBeta * std::sqrt(1 - u * u)) / i0beta : 0;
      h[k] = s * w;
      sum += h[k];
    }
    for (int k = 0; k < kTaps; ++k) table_[static_cast<std::size_t>(p * kTaps + k)] =
        static_cast<float>(h[k] / sum);
  }
}

void sincResampler::reset() noexcept {
  hist_.assign(2 * kHistFrames, 0.0f);  // within the reserved capacity
  pos_ = kStartPos;
}

void sincResampler::reserve(std::size_t inputFrames) {
  hist_.reserve(2 * (inputFrames + 2 * kHistFrames));
}

std::vector<float>& sincResampler::process(std::span<const float> input, double step,
                                           std::vector<float>& out) noexcept {
  if (!(step >= kMinStep)) step = std::isnan(step) ? 1.0 : kMinStep;
  if (step > kMaxStep) step = kMaxStep;
  const std::size_t room = hist_.capacity() - hist_.size();
  const std::size_t take = std::min(room, input.size()) & ~std::size_t{1};
  hist_.insert(hist_.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
  const auto frames = static_cast<long>(hist_.size() / 2);
  const float* h = hist_.data();
  for (long i = static_cast<long>(pos_); i + 16 < frames && out.size() + 2 <= out.capacity();
       i = static_cast<long>(pos_)) {
    const double f = (pos_ - static_cast<double>(i)) * kPhases;
    const int q = std::min(static_cast<int>(f), kPhases - 1);
    const auto t = static_cast<float>(f - q);
    const float* c0 = &table_[static_cast<std::size_t>(q * kTaps)];
    const float* c1 = c0 + kTaps;
    const float* x = h + 2 * (i - 15);
    float l = 0, r = 0;
    for (int k = 0; k < kTaps; ++k) {
      const float c = c0[k] + (c1[k] - c0[k]) * t;
      l += x[2 * k] * c;
      r += x[2 * k + 1] * c;
    }
    out.push_back(l);
    out.push_back(r);
    pos_ += step;
  }
  // Keep the 15 frames before the next read position; a read position past
  // the end (large steps) skips frames that have not arrived yet.
  const long d = std::min(static_cast<long>(pos_) - 15, frames);
  if (d > 0) {
    hist_.erase(hist_.begin(), hist_.begin() + 2 * d);
    pos_ -= static_cast<double>(d);
  }
  return out;
}

// ---- driftCtl ---------------------------------------------------------------

driftCtl::driftCtl(double fs) noexcept
    : fs_(fs),
      kp_(0.05235987755982989 / fs),
      ki_(0.0006853891945200944 / fs) {}

void driftCtl::observe(double fill, double dt) noexcept {
  if (!std::isfinite(fill) || !std::isfinite(dt)) return;
  sum_ += fill;
  n_ += 1;
  elapsed_ += dt;
  if (elapsed_ < kWindowSec) return;
  const double avg = sum_ / static_cast<double>(n_);
  const double w = elapsed_;
  sum_ = 0;
  n_ = 0;
  elapsed_ = 0;
  if (target_ < 0) {
    target_ = ceil_ > 0 && avg > ceil_ ? ceil_ : avg;
    return;
  }
  const double err = avg - target_;
  const double integ = integ_ + err * w;
  const double y = kp_ * err + ki_ * integ;
  if (y > kMaxCorr) {
    corr_ = kMaxCorr;
  } else if (y < -kMaxCorr) {
    corr_ = -kMaxCorr;
  } else {
    corr_ = y;
    integ_ = integ;
  }
}

void driftCtl::rebase() noexcept {
  sum_ = 0;
  n_ = 0;
  elapsed_ = 0;
  target_ = -1;
}

}  // namespace engine
