// Delay of a bus for loudspeaker alignment, up to two seconds, gliding to a
// new delay (one sample every four samples) instead of jumping.
//
// Thread contract:
//   constructor: control thread (allocates both buffers, 2 s each).
//   SetDelayMS: any thread; one atomic word.
//   Reset: any thread; the audio thread carries it out at its next Process
//     (delay jumps to the target; only the samples written since the last
//     clear are cleared, so a short delay costs a short clear).
//   Process, current(): the owner's audio thread only; never allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/handover.h"

namespace dsp {

class DelayLine {
 public:
  // NewDelayLine: buffers of 2 x sampleRate samples, delay 0.
  explicit DelayLine(int sampleRate);

  // Target delay in ms (limited to 0..2000) at sample rate sr.
  void SetDelayMS(double ms, int sr) noexcept;
  std::int64_t target() const noexcept { return target_.load(std::memory_order_relaxed); }
  void Reset() noexcept { reset_.request(); }
  // Delays both lists in place. Right samples beyond the left list's length
  // are left alone; a right list shorter than the left list counts as
  // silence where it is missing.
  void Process(std::span<float> left, std::span<float> right) noexcept;

  std::int64_t current() const noexcept { return rt_.current; }

 private:
  std::atomic<std::int64_t> target_{0};
  ResetRequest reset_;

  // Audio side.
  struct {
    std::vector<float> bufL, bufR;
    std::size_t writePos = 0;
    std::size_t written = 0;  // samples written since the buffers were clear (at most their length)
    std::int64_t current = 0;
  } rt_;
};

}  // namespace dsp
