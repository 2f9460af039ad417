// engine::appMix: sums the streams of one captured application into one
// block per tick. Each stream runs on the clock of the sink it plays on, so
// each has its own resampler, fill follower and ring: as the server hands a
// stream's frames over, they are resampled by a step the follower nudges to
// hold the ring's fill at its margin, so the sum neither over- nor
// underruns however far the sinks' clocks drift apart (within ±3000 ppm). A
// stream that runs short finds its ring holding more from then on, up to a
// limit: the margin grows to what the server's delays need. A stream
// that stops delivering (corked, ended) fades out and is left out of the
// sum until its ring holds the prefill again; nothing ever waits for it.
//
// Threads:
//   - construction: a control thread (allocates everything).
//   - opened(slot): the capture's control thread, before the slot's first
//     write of a new stream.
//   - write(slot, ...): the thread delivering the stream (one writer per slot).
//   - mix(): the tick thread (one reader).
//   - counters: any thread.
// write() and mix() never lock, allocate or block.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/fill_follower.h"
#include "engine/resample.h"
#include "engine/ring.h"

namespace engine {

class appMix {
 public:
  static constexpr int kSlots = 16;
  // The level a stream's ring is held at, its fill just after a read (the
  // ring collects a tick and half a fragment more before the stream joins
  // the sum): the largest server fragment seen (PipeWire's 1024-frame
  // quantum), two ticks and room for a hand-over that comes late: a sound
  // server's loop that hands recordings over is measured up to 30 ms late on
  // a busy machine even at real-time priority.
  static constexpr std::int64_t kPrefill = 3072;
  static constexpr std::int64_t kRingFrames = 16384;
  // The highest level a stream is held at after it ran short, and the level
  // added each time it did.
  static constexpr std::int64_t kMaxLevel = 2 * kPrefill;
  static constexpr std::int64_t kPrefillStep = kPrefill / 4;
  // A stream that comes back after running short, or joins the sum, fades
  // in over this many frames (it starts mid-waveform, after silence).
  static constexpr std::size_t kFadeInFrames = 128;

  // `period`: frames per mix() call (at most kPieceFrames).
  appMix(std::int64_t rate, std::size_t period);

  // A new stream takes `slot`: its ring starts over and its clock is learnt anew.
  void opened(int slot) noexcept;
  // Interleaved stereo frames of the stream in `slot`.
  void write(int slot, const float* in, std::uint32_t frames) noexcept;
  // Exactly period() frames of the sum into `out` (2 x period floats,
  // overwritten).
  void mix(std::span<float> out) noexcept;

  std::size_t period() const noexcept { return period_; }
  // Frames lost because a ring was full, and blocks in which a stream that
  // had been delivering ran short, summed over the slots.
  std::int64_t drops() const noexcept;
  std::int64_t underruns() const noexcept;
  // Frames queued in a slot's ring (tests and diagnostics).
  std::int64_t fill(int slot) const noexcept;
  // The slot's current step correction (relative).
  double correction(int slot) const noexcept;

 private:
  struct slot {
    explicit slot(std::int64_t rate);
    ringBuffer ring{kRingFrames, kPrefill};
    std::atomic<std::uint32_t> epoch{0};  // bumped by opened()
    std::atomic<double> corr{0};          // mix() to write()
    std::atomic<std::uint32_t> fragment{0};  // write() to mix(): the largest hand-over
    // write() only:
    std::uint32_t wseen = 0;
    sincResampler rs{sincResampler::kMaxCutoff};
    std::vector<float> out;  // one resampled piece
    // mix() only:
    std::uint32_t rseen = 0;
    fillFollower ff;
    // The fill held just after a read: the margin for a late hand-over.
    std::int64_t level = kPrefill;
    std::int64_t primes = 0, underruns = 0;  // the ring's, at the last read
    bool fadeIn = false;                      // the next frames read fade in
  };

  // The ring's prefill after which the fill just after a read averages
  // `level`, for a stream handed over `fragment` frames at a time.
  std::int64_t primeFor(std::int64_t level, std::uint32_t fragment) const noexcept;

  std::int64_t rate_;
  std::size_t period_;
  std::array<std::unique_ptr<slot>, kSlots> slots_;
  std::vector<float> piece_;  // one slot's frames of a tick (mix() only)
};

}  // namespace engine
