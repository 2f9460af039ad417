// A stereo gain that glides to a new value instead of jumping: a fader step
// (a hotkey held down moves the fader every 90 ms) becomes a straight line
// over a few milliseconds, so it does not click. The first gain applies at
// once; each change starts a new line from wherever the gain is.
//
// Thread contract: one audio thread calls Process; construction anywhere.
// Never allocates.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "dsp/stereo_loops.h"

namespace dsp {

class GainRamp {
 public:
  // Length of a glide in frames (480: 10 ms at 48 kHz).
  explicit GainRamp(std::size_t frames = 480) noexcept : frames_(frames ? frames : 1) {}

  // L and R multiplied in place by gains moving toward (left, right).
  void Process(std::span<float> L, std::span<float> R, float left, float right) noexcept {
    if (!primed_) {
      cur_ = target_ = {left, right};
      primed_ = true;
    } else if (left != target_[0] || right != target_[1]) {
      target_ = {left, right};
      left_ = frames_;
      const auto n = static_cast<float>(frames_);
      step_ = {(target_[0] - cur_[0]) / n, (target_[1] - cur_[1]) / n};
    }
    std::size_t i = 0;
    const std::size_t n = L.size();
    for (; i < n && left_ > 0; ++i, --left_) {
      cur_[0] += step_[0];
      cur_[1] += step_[1];
      L[i] *= cur_[0];
      R[i] *= cur_[1];
    }
    if (left_ == 0) cur_ = target_;  // no rounding left over
    scaleInto(L.data() + i, L.data() + i, n - i, cur_[0]);
    scaleInto(R.data() + i, R.data() + i, n - i, cur_[1]);
  }

 private:
  std::size_t frames_;
  std::size_t left_ = 0;  // frames of the glide still to go
  bool primed_ = false;
  std::array<float, 2> cur_{}, target_{}, step_{};
};

}  // namespace dsp
