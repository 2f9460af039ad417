/*
 * Implements the follower's averaging of fills over a stretch, its proportional-integral update
 * and its retarget.
 */
#include "engine/fill_follower.h"

#include <algorithm>
#include <cmath>

namespace engine {

void fillFollower::observe(double fill, double dt) noexcept {
  // A non-finite or negative reading is dropped so it cannot poison the stretch's sum.
  if (!std::isfinite(fill) || !std::isfinite(dt) || dt < 0) return;
  sum_ += fill * dt;
  span_ += dt;
  if (span_ < kStretchSec) return;
  const double level = sum_ / span_, span = span_;
  sum_ = span_ = 0;
  constexpr double kp = 1 / kTimeSec, ki = kp * kp / 4;
  // With fs 48000, a level 480 frames over target gives err 0.01 s, so the proportional part is
  // 0.01/30 ≈ 0.00033.
  const double err = (level - target_) / fs_;  // seconds
  integral_ = std::clamp(integral_ + ki * err * span, -kMaxCorr, kMaxCorr);
  corr_ = std::clamp(kp * err + integral_, -kMaxCorr, kMaxCorr);
}

void fillFollower::retarget(double target) noexcept {
  target_ = target;
  sum_ = span_ = 0;
  // Until the next stretch, only the learnt drift applies.
  corr_ = integral_;
}

}  // namespace engine
