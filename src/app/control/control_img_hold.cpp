/*
 * Keeps per key the held level and when it was set. A level at or above the held one resets the
 * hold. Otherwise the held value shows for kHoldSeconds, then falls linearly until the current
 * level overtakes it.
 */
#include "app/control/control_img_hold.h"

#include <cmath>

namespace app {

namespace {
constexpr double kHoldSeconds = 1.5;
constexpr double kFallDBPerSecond = 20;
}  // namespace

PeakHold::PeakHold(Clock now) : now_(std::move(now)) {}

double PeakHold::holdFor(const std::string& key, double levelDB) {
  if (!std::isfinite(levelDB)) levelDB = -120;  // a lost reading must not stick in the table
  std::lock_guard lock(mu_);
  const auto now = now_();
  auto it = table_.find(key);
  if (it == table_.end() || levelDB >= it->second.heldDB) {
    table_.insert_or_assign(key, Entry{levelDB, now});
    return levelDB;
  }
  const double e = std::chrono::duration<double>(now - it->second.set).count();
  if (e <= kHoldSeconds) return it->second.heldDB;
  // E.g. held −10 dB and set 2 s ago: −10 − 20 × 0.5 = −20 dB.
  const double falling = it->second.heldDB - kFallDBPerSecond * (e - kHoldSeconds);
  if (falling <= levelDB) {
    it->second = Entry{levelDB, now};
    return levelDB;
  }
  return falling;
}

}  // namespace app
