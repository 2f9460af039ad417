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
// The level held is the one its owner chose (the margin the ring primes
// with), not one measured after a start: a stream that starts with a burst
// and then stalls would leave a level next to empty, and holding that
// would run the ring dry again and again.
//
// Threads: one owner (the ring's reader). No lock, no allocation.
#pragma once

namespace engine {

class fillFollower {
 public:
  // +-3000 ppm (5 cents at most, reached slowly): PipeWire's pulse server
  // hands a monitor stream over 200-650 ppm short of its rate, in bursts
  // up to about 2000 ppm, even on a quiet machine; that is followed like a
  // drift, so the ring neither runs dry nor grows.
  static constexpr double kMaxCorr = 0.003;
  // The level is the mean fill over a stretch of readings taken at the
  // reader's beat (the writes' sawtooth averages out).
  static constexpr double kStretchSec = 1.0;
  // The loop's time constant: proportional gain 1/kTimeSec per second of
  // error, integral gain a quarter of its square (critical damping).
  static constexpr double kTimeSec = 30.0;

  // A fresh follower for fills counted at `fs` frames per second that
  // holds `target` frames: no correction yet.
  fillFollower(double fs, double target) noexcept : fs_(fs), target_(target) {}

  // The ring's fill (frames) just after a read, `dt` seconds after the
  // previous one by the reader's own clock.
  void observe(double fill, double dt) noexcept;
  // The ring started over or ran short: from the next stretch on the
  // follower holds `target` frames; the drift learnt so far is kept.
  void retarget(double target) noexcept;

  // Relative step correction within +-kMaxCorr; positive: the ring fills
  // faster than it is read, so consume faster (step x (1 + corr)).
  double corr() const noexcept { return corr_; }

 private:
  double fs_;
  double corr_ = 0;
  double integral_ = 0;
  double target_;
  double span_ = 0;  // seconds into the current stretch
  double sum_ = 0;   // its readings, weighted by their intervals
};

}  // namespace engine
