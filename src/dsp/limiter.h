// Output protection of buses and the cue: a stereo-linked peak limiter
// without look-ahead, ceiling -0.3 dBFS, 0.5 ms attack, 150 ms release.
// The gain is worked out from each sample before it is applied and follows
// with the attack time, so fast peaks pass partly above the ceiling.
//
// Thread contract:
//   constructor, SetTimes: control threads, one at a time; SetTimes may
//     overlap Process (the audio thread takes the new times at its next period).
//   Reset: any thread; carried out by the audio thread at its next Process.
//   ReductionDB: any thread (the value of the last finished period).
//   Process: the owner's audio thread only; never allocates.
#pragma once

#include <atomic>
#include <span>

#include "dsp/handover.h"

namespace dsp {

class Limiter {
 public:
  static constexpr double kCeilingDB = -0.3;
  static constexpr double kAttackMS = 0.5, kReleaseMS = 150;

  // NewLimiter.
  explicit Limiter(double sampleRate);

  void SetTimes(double attackMS, double releaseMS, double sampleRate);
  void Reset() noexcept { reset_.request(); }
  // Largest gain reduction of the last period in dB (>= 0).
  double ReductionDB() const noexcept { return reductionDB_.load(std::memory_order_relaxed); }
  // Limits both lists in place over the left list's length; a right list
  // shorter than that counts as silence where it is missing.
  // `piece`: Rest for the later pieces of a period (dsp::Piece).
  void Process(std::span<float> left, std::span<float> right, Piece piece = Piece::First) noexcept;

 private:
  struct Times {
    double attackCoef = 0, releaseCoef = 0;
  };

  const double threshold_;
  Handover<Times> times_;
  ResetRequest reset_;
  std::atomic<double> reductionDB_{0};

  // Audio side.
  struct {
    double env = 1;  // current gain, 1 = no reduction
  } rt_;
};

}  // namespace dsp
