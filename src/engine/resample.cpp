#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

using Float4 = float __attribute__((vector_size(16)));

Float4 load(const float* p) noexcept {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One stereo output frame from the 32 frames at `l` and `r`: each
// coefficient is interpolated on its own as c0 + (c1 - c0) t, from phase
// `c0` and its slopes `dc` towards the next phase; the taps go four at a
// time into two partial sums per channel, so an add rarely waits on the one
// before it.
inline void frameAt(const float* c0, const float* dc, const float* l, const float* r,
                    float t, float* out) noexcept {
  constexpr int kTaps = sincResampler::kTaps;
  const Float4 tv = {t, t, t, t};
  const auto coefs = [&](int k) { return load(c0 + k) + load(dc + k) * tv; };
  Float4 l0 = {}, l1 = {}, r0 = {}, r1 = {};
#pragma GCC unroll 4
  for (int k = 0; k < kTaps; k += 8) {
    const Float4 c = coefs(k), d = coefs(k + 4);
    l0 += load(l + k) * c;
    r0 += load(r + k) * c;
    l1 += load(l + k + 4) * d;
    r1 += load(r + k + 4) * d;
  }
  const Float4 sl = l0 + l1, sr = r0 + r1;
  // (l0 + l2, r0 + r2, l1 + l3, r1 + r3), then its halves added: (l, r).
  const Float4 pairs = __builtin_shufflevector(sl, sr, 0, 4, 1, 5) +
                       __builtin_shufflevector(sl, sr, 2, 6, 3, 7);
  const Float4 lr = pairs + __builtin_shufflevector(pairs, pairs, 2, 3, 2, 3);
  std::memcpy(out, &lr, 2 * sizeof(float));
}

// Every frame the history of `frames` frames per channel at `l` and `r`
// allows from read position `pos` on, `step` apart, into [o, end). Answers
// the end of what it wrote; `pos` ends at the next frame's position.
float* render(const float* table, const float* slopes, const float* l, const float* r,
              long frames, double& pos, double step, float* o, const float* end) noexcept {
  constexpr int kTaps = sincResampler::kTaps, kPhases = sincResampler::kPhases;
  double p = pos;
  for (long i = static_cast<long>(p); i + 16 < frames && o != end; i = static_cast<long>(p)) {
    const double f = (p - static_cast<double>(i)) * kPhases;
    const int q = std::min(static_cast<int>(f), kPhases - 1);
    frameAt(table + q * kTaps, slopes + q * kTaps, l + (i - 15), r + (i - 15),
            static_cast<float>(f - q), o);
    o += 2;
    p += step;
  }
  pos = p;
  return o;
}

}  // namespace

// ---- sincResampler ----------------------------------------------------------

sincResampler::sincResampler(double cutoff)
    : table_(static_cast<std::size_t>((kPhases + 1) * kTaps)),
      slopes_(static_cast<std::size_t>(kPhases * kTaps)) {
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
  for (std::size_t at = 0; at < slopes_.size(); ++at) slopes_[at] = table_[at + kTaps] - table_[at];
}

void sincResampler::reset() noexcept {
  left_.assign(kHistFrames, 0.0f);  // within the reserved capacity
  right_.assign(kHistFrames, 0.0f);
  pos_ = kStartPos;
}

void sincResampler::reserve(std::size_t inputFrames) {
  left_.reserve(inputFrames + 2 * kHistFrames);
  right_.reserve(inputFrames + 2 * kHistFrames);
}

std::vector<float>& sincResampler::process(std::span<const float> input, double step,
                                           std::vector<float>& out) noexcept {
  if (!(step >= kMinStep)) step = std::isnan(step) ? 1.0 : kMinStep;
  if (step > kMaxStep) step = kMaxStep;
  const std::size_t had = left_.size();
  const std::size_t room = std::min(left_.capacity(), right_.capacity()) - had;
  const std::size_t take = std::min(room, input.size() / 2);
  left_.resize(had + take);
  right_.resize(had + take);
  for (std::size_t j = 0; j < take; ++j) {
    left_[had + j] = input[2 * j];
    right_[had + j] = input[2 * j + 1];
  }
  const auto frames = static_cast<long>(had + take);
  // Room in out for every frame the history allows (a bound a little above
  // it), within out's capacity; what is not written is taken off again.
  const double ahead = (static_cast<double>(frames - 16) - pos_) / step + 2;
  const std::size_t first = out.size();
  out.resize(first + 2 * std::min(ahead > 0 ? static_cast<std::size_t>(ahead) : 0,
                                  (out.capacity() - first) / 2));
  const float* const written =
      render(table_.data(), slopes_.data(), left_.data(), right_.data(), frames, pos_, step,
             out.data() + first, out.data() + out.size());
  out.resize(static_cast<std::size_t>(written - out.data()));
  // Keep the 15 frames before the next read position; a read position past
  // the end (large steps) skips frames that have not arrived yet.
  const long d = std::min(static_cast<long>(pos_) - 15, frames);
  if (d > 0) {
    left_.erase(left_.begin(), left_.begin() + d);
    right_.erase(right_.begin(), right_.begin() + d);
    pos_ -= static_cast<double>(d);
  }
  return out;
}

// ---- driftCtl ---------------------------------------------------------------

void driftCtl::observe(double fill, double dt) noexcept {
  if (!std::isfinite(fill) || !std::isfinite(dt) || dt < 0) return;
  clock_ += dt;
  removed_ += fs_ * corr_ * dt;
  const double u = fill + removed_;
  stretch_[static_cast<std::size_t>(stretchN_++)] = {u - fs_ * rate_ * clock_, clock_, u};
  stretchSpan_ += dt;
  if (stretchSpan_ < kStretchSec && stretchN_ < kStretchMax) return;
  // Packets only ever come late, and a late one finds the ring emptier: the
  // fullest eighth of the stretch's readings (along the line known so far)
  // is the least disturbed, and its mean stands for the stretch.
  const auto top = std::max<std::ptrdiff_t>(1, stretchN_ / 8);
  std::nth_element(stretch_.begin(), stretch_.begin() + top - 1, stretch_.begin() + stretchN_,
                   [](const reading& a, const reading& b) { return a.key > b.key; });
  double t = 0, v = 0;
  for (auto r = stretch_.begin(); r != stretch_.begin() + top; ++r) {
    t += r->t;
    v += r->u;
  }
  addPoint(t / static_cast<double>(top), v / static_cast<double>(top), stretchSpan_);
  elapsed_ += stretchSpan_;
  stretchSpan_ = 0;
  stretchN_ = 0;
  if (elapsed_ < kWindowSec) return;
  const double w = elapsed_;
  elapsed_ = 0;

  const double det = s0_ * stt_ - st_ * st_;
  if (det <= 0) return;
  const double slope = (s0_ * stu_ - st_ * su_) / det;
  if (span_ >= kWindowSec) rate_ = slope / fs_;
  // The level now, read off the line: every point since the last rebase
  // has its say, so a single reading's noise barely reaches the correction.
  const double now = u0_ + su_ / s0_ + slope * (clock_ - t0_ - st_ / s0_) - removed_;
  recentre(u, w);
  if (target_ < 0) {
    // The level reached is the one to hold (no higher than the ceiling
    // allows), and from now on the measured rate is made up.
    target_ = ceil_ > 0 && now > ceil_ ? ceil_ : now;
    corr_ = std::clamp(rate_, -kMaxCorr, kMaxCorr);
    return;
  }
  corr_ = std::clamp(rate_ + (now - target_) / (fs_ * kPullSec), -kMaxCorr, kMaxCorr);
}

void driftCtl::addPoint(double at, double uncorrected, double w) noexcept {
  const double t = at - t0_, u = uncorrected - u0_;
  s0_ += w;
  st_ += w * t;
  stt_ += w * t * t;
  su_ += w * u;
  stu_ += w * t * u;
  span_ += w;
}

void driftCtl::recentre(double u, double w) noexcept {
  // Shift the origin to (clock_, u): the slope stays, the sums stay small.
  const double a = clock_ - t0_, b = u - u0_;
  stt_ += a * a * s0_ - 2 * a * st_;
  stu_ += a * b * s0_ - a * su_ - b * st_;
  st_ -= a * s0_;
  su_ -= b * s0_;
  t0_ = clock_;
  u0_ = u;
  const double keep = std::exp(-w / kForgetSec);
  s0_ *= keep;
  st_ *= keep;
  stt_ *= keep;
  su_ *= keep;
  stu_ *= keep;
}

void driftCtl::rebase() noexcept {
  elapsed_ = stretchSpan_ = 0;
  stretchN_ = 0;
  target_ = -1;
  clock_ = removed_ = span_ = 0;
  t0_ = u0_ = 0;
  s0_ = st_ = stt_ = su_ = stu_ = 0;
}

}  // namespace engine
