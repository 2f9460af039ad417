// The cycles of PipeWire's graph a stream missed, told from the graph clock's
// position that each of its process callbacks reads. That position is read
// live: a callback woken late reads the clock of a cycle after its own, a
// gap that closes by a cycle with each callback that catches up. A gap that
// stays is cycles that went by without the stream (its callback was not run
// in them: it was late, or a node before it in the graph was), confirmed
// one callback after it opened.
//
// Thread contract: one thread (the stream's data loop); no lock, allocation
// or system call.
#pragma once

#include <algorithm>
#include <cstdint>

namespace pulse {

class CycleGaps {
 public:
  // Longest gap taken for missed cycles (frames): beyond it the graph stalled
  // or its clock was reset, and counting starts afresh.
  static constexpr std::int64_t kLongestGap = 8192;

  // Forgets the past: the next callback is the first.
  void reset() noexcept { origin_ = -1; }

  // One callback: the clock at `ticks` of `rateNum`/`rateDenom` seconds each,
  // the stream at `streamRate` with `frames` frames in this cycle;
  // `loopStalled`: nothing ran on the stream's data loop for over a cycle
  // before this callback. Returns the stream frames of missed cycles
  // confirmed now (0: none).
  std::int64_t next(std::uint64_t ticks, std::uint32_t rateNum, std::uint32_t rateDenom, std::int64_t streamRate,
                    std::int64_t frames, bool loopStalled) noexcept {
    const auto at = static_cast<std::int64_t>(ticks);
    if (origin_ < 0 || rateDenom == 0) {
      origin_ = at;
      had_ = frames;
      gap_ = 0;
      return 0;
    }
    // Stream frames the clock moved since the first callback, less those the
    // stream was given.
    const std::int64_t gap =
        (at - origin_) * static_cast<std::int64_t>(rateNum) * streamRate / static_cast<std::int64_t>(rateDenom) - had_;
    std::int64_t found = 0;
    if (gap > kLongestGap || gap < -kLongestGap) {
      origin_ = at;
      had_ = frames;
      gap_ = 0;
      return 0;
    }
    const std::int64_t half = std::max<std::int64_t>(frames / 2, 1);
    if (gap_ >= half && gap >= gap_) found = gap_;
    if (gap >= half && gap_ < half) loopMissed_ = loopStalled;
    gap_ = gap - found;
    had_ += found + frames;
    return found;
  }

  // Whether the gap confirmed last opened while the whole data loop stalled:
  // then every stream of the loop missed the same cycles.
  bool loopMissed() const noexcept { return loopMissed_; }

 private:
  std::int64_t origin_ = -1;  // the clock at the first callback; -1: none yet
  std::int64_t had_ = 0;      // stream frames given since, missed ones included once found
  std::int64_t gap_ = 0;      // the last callback's gap still open
  bool loopMissed_ = false;
};

}  // namespace pulse
