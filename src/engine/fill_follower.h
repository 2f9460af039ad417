// engine::fillFollower: holds a ring's fill at the level it settled at by
// nudging the step of the resampler that feeds it, for a stream from a sink
// of this computer.
//
// Such clocks differ by little, but the fill they leave can jump: a server
// under load drops or holds back a fragment and the level moves by a whole
// fragment at once. A controller that draws a line through the fill takes
// such a jump for drift and corrects hard in the wrong direction; this one
// is a slow, critically damped loop on the level (proportional and
// integral), so a jump is worked off over a minute at an inaudible step
// change while the integral learns the real drift.
//
// Threads: one owner (the ring's reader). No lock, no allocation.
#pragma once

namespace engine {

class fillFollower {
 public:
  static constexpr double kMaxCorr = 0.001;  // +-1000 ppm
  // The level is the mean fill over a stretch of readings taken at the
  // reader's beat (the writes' sawtooth averages out).
  static constexpr double kStretchSec = 1.0;
  // The loop's time constant: proportional gain 1/kTimeSec per second of
  // error, integral gain a quarter of its square (critical damping).
  static constexpr double kTimeSec = 30.0;

  // A fresh follower for fills counted at `fs` frames per second: no level
  // to hold yet, no correction.
  explicit fillFollower(double fs) noexcept : fs_(fs) {}

  // The ring's fill (frames) just after a read, `dt` seconds after the
  // previous one by the reader's own clock.
  void observe(double fill, double dt) noexcept;
  // The ring started over or ran short: the level to hold is chosen anew
  // from the next stretch (no higher than `ceil` frames); the drift learnt
  // so far is kept.
  void rebase(double ceil) noexcept;

  // Relative step correction within +-kMaxCorr; positive: the ring fills
  // faster than it is read, so consume faster (step x (1 + corr)).
  double corr() const noexcept { return corr_; }

 private:
  double fs_;
  double corr_ = 0;
  double integral_ = 0;
  double target_ = -1;
  double ceil_ = 0;
  double span_ = 0;  // seconds into the current stretch
  double sum_ = 0;   // its readings, weighted by their intervals
};

}  // namespace engine
