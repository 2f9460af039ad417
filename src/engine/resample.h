// Windowed-sinc resampler with a variable step, and the drift controller that
// nudges that step so a network channel's ring neither runs dry nor overflows
// while two computers' clocks drift apart.
//
// Thread contract: each object is owned by exactly one task (a network
// receive task or a bus render); no locks, no atomics. Construction and
// reserve() allocate; process() never does: it fills the history and the
// caller's output list only up to their capacities.
#pragma once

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
  double cutoff_ = 0;
  std::vector<float> hist_;   // interleaved stereo not yet consumed
  double pos_ = kStartPos;    // read position in frames into hist_
};

// PI controller on the observed ring fill, over windows of at least 4 s.
class driftCtl {
 public:
  static constexpr double kMaxCorr = 0.001;  // +-1000 ppm
  static constexpr double kWindowSec = 4.0;

  // A fresh controller for an engine running at `fs` Hz: no target yet.
  explicit driftCtl(double fs) noexcept;

  // One observation of the ring fill (frames), `dt` seconds after the last.
  void observe(double fill, double dt) noexcept;
  // Forgets the window and the target (chosen again from the next full
  // window); keeps the integral and the correction.
  void rebase() noexcept;
  // Upper limit for a newly chosen target; 0: none.
  void setCeil(double frames) noexcept { ceil_ = frames; }

  // Relative step correction within +-kMaxCorr; positive: the ring holds more
  // than the target, so consume faster (step x (1 + corr)).
  double corr() const noexcept { return corr_; }
  double target() const noexcept { return target_; }
  double integ() const noexcept { return integ_; }
  double fs() const noexcept { return fs_; }
  double kp() const noexcept { return kp_; }
  double ki() const noexcept { return ki_; }

 private:
  double fs_;
  double kp_;
  double ki_;
  double integ_ = 0;
  double corr_ = 0;
  double sum_ = 0;
  long n_ = 0;
  double elapsed_ = 0;
  double target_ = -1;
  double ceil_ = 0;
};

}  // namespace engine
