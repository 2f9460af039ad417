// Windowed-sinc resampler with a variable step, and the drift controller that
// nudges that step so a network channel's ring neither runs dry nor overflows
// while two computers' clocks drift apart.
//
// Thread contract: each object is owned by exactly one task (a network
// receive task or a bus render); no locks, no atomics. Construction and
// reserve() allocate; process() never does: it fills the history and the
// caller's output list only up to their capacities.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace engine {

class sincResampler {
 public:
  static constexpr int kTaps = 32;
  static constexpr int kPhases = 256;  // the table holds kPhases + 1 phases
  static constexpr double kMaxCutoff = 0.95;
  // Below this the design degenerates (cutoff 0 gives 0/0); nothing uses less.
  static constexpr double kMinCutoff = 0.01;
  // Steps outside this range are clamped: a step <= 0 would never advance.
  static constexpr double kMinStep = 1.0 / 64;
  static constexpr double kMaxStep = 16.0;

  // newSincResampler: designs the table for `cutoff` (a fraction of the
  // input's Nyquist frequency) and starts a silent history.
  explicit sincResampler(double cutoff);

  // Clamps the cutoff to [kMinCutoff, kMaxCutoff] (non-finite: kMaxCutoff)
  // and rebuilds the table. Allocation-free after construction.
  void design(double cutoff) noexcept;

  // Appends the interleaved stereo `input` to the history and every output
  // frame it now allows to `out`, reading `step` input frames per output
  // frame. Returns `out`. Step 1 delays the signal by 17 frames.
  // Neither list grows: input beyond the history's room (reserve) is
  // dropped, and output frames beyond out's capacity wait in the history for
  // the next call. Give `out` room for input frames / step + 2 frames.
  std::vector<float>& process(std::span<const float> input, double step,
                              std::vector<float>& out) noexcept;

  // Restarts the history (32 silent frames, read position 15) without
  // redesigning the table.
  void reset() noexcept;

  // Makes room for calls of up to `inputFrames` frames (4096 from the start).
  void reserve(std::size_t inputFrames);

  double cutoff() const noexcept { return cutoff_; }
  std::span<const float> table() const noexcept { return table_; }

 private:
  static constexpr int kHistFrames = 32;
  static constexpr double kStartPos = 15;

  std::vector<float> table_;  // (kPhases + 1) x kTaps, phase after phase
  // Each phase's step to the next (kPhases x kTaps), c1 - c0 of the
  // interpolation, worked out once rather than for every output frame.
  std::vector<float> slopes_;
  double cutoff_ = 0;
  // The history not yet consumed, one list per channel, so that the taps
  // of a channel lie side by side.
  std::vector<float> left_, right_;
  double pos_ = kStartPos;  // read position in frames into the history
};

// Drift control on the observed ring fill, in two parts.
//
// Readings: packets only ever arrive late, and a late packet finds the ring
// emptier than an on-time one would; under load the lateness comes in bursts
// of tens of milliseconds whose share changes with the load, which an
// average would read as a drift. Of each half second (kStretchSec) only the
// fullest eighth of the readings is used, and its mean is one point.
//
// Rate: the fill the ring would have had without any correction (the
// observed fill plus every frame the correction has taken out) grows at
// exactly the rate by which the producer's clock outruns the consumer's. A
// least-squares line through those points, fading out what is older than
// about two minutes, measures that rate to a fraction of a ppm within
// seconds; a loop acting on the fill alone needs minutes, since every gain
// that settles it faster also passes the fill's reading noise into the
// correction.
//
// Level: read off the same line (the uncorrected fill it gives for now,
// less what the correction took out). The first window chooses the fill to
// hold and from then on the correction makes up the measured rate; what the
// fill strays from its target is pulled back with a time constant of
// kPullSec.
//
// The correction changes only when a window of at least kWindowSec closes.
class driftCtl {
 public:
  static constexpr double kMaxCorr = 0.001;  // +-1000 ppm
  static constexpr double kWindowSec = 4.0;
  static constexpr double kForgetSec = 120.0;
  static constexpr double kPullSec = 60.0;
  static constexpr double kStretchSec = 0.5;
  static constexpr std::ptrdiff_t kStretchMax = 2048;  // readings per stretch at most

  // A fresh controller for fills counted at `fs` frames per second: no
  // target, no correction, no rate known.
  explicit driftCtl(double fs) noexcept : fs_(fs) {}

  // One observation of the ring fill (frames), `dt` seconds after the last,
  // taken just after a packet was written and counted against the reader's
  // own clock (a late read must not make the ring look fuller).
  void observe(double fill, double dt) noexcept;
  // Forgets the window, the target and the points of the rate line (both
  // chosen again from the next full window); keeps the correction until then.
  void rebase() noexcept;
  // Upper limit for a newly chosen target; 0: none.
  void setCeil(double frames) noexcept { ceil_ = frames; }

  // Relative step correction within +-kMaxCorr; positive: the ring fills
  // faster than it is read, so consume faster (step x (1 + corr)).
  double corr() const noexcept { return corr_; }
  // The measured clock offset (relative), 0 until a line has been drawn.
  double rate() const noexcept { return rate_; }
  double target() const noexcept { return target_; }
  double fs() const noexcept { return fs_; }

 private:
  // Adds the point (time, uncorrected fill) of weight `w` to the rate line.
  void addPoint(double at, double uncorrected, double w) noexcept;
  // Moves the line's origin to the newest point and fades the points by the
  // `w` seconds of the window just closed.
  void recentre(double u, double w) noexcept;

  double fs_;
  double corr_ = 0;
  double rate_ = 0;
  // Seconds into the current window, and the stretch being read: each
  // reading's uncorrected fill, its time, and its key (the fill less the
  // rate known so far, so that the choice is not drawn to one end).
  struct reading {
    double key, t, u;
  };
  double elapsed_ = 0;
  double stretchSpan_ = 0;
  std::ptrdiff_t stretchN_ = 0;
  std::array<reading, kStretchMax> stretch_{};
  double target_ = -1;
  double ceil_ = 0;
  // The rate line: time since the last rebase, frames taken out by the
  // correction, and the weighted sums of the points (time, uncorrected
  // fill) relative to the origin (t0_, u0_).
  double clock_ = 0;
  double removed_ = 0;
  double span_ = 0;
  double t0_ = 0, u0_ = 0;
  double s0_ = 0, st_ = 0, stt_ = 0, su_ = 0, stu_ = 0;
};

}  // namespace engine
