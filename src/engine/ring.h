// engine::ringBuffer: the lock-free stereo ring that carries a channel's
// processed audio to one bus render or to the cue render.
//
// Besides buffering it waits for a prefill before delivering, starts with
// exactly the prefill in hand (and what its reader takes at once beyond one
// read: setBurst), fades out instead of clicking when it runs short, and
// drops a grown backlog where both ends of the jump are silent,
// or crossfaded once it has grown to twice the trim threshold (so latency
// stays bounded under a continuous sound). Its counters feed the xrun
// statistics, the watchdog and the network receiver's clock control.
//
// Threads: one writer (the channel strip, on whichever thread delivers the
// channel's audio) calls Write; one reader (a bus or cue render) calls
// ReadAdd. fill(), the counters and `reprime` may be used from any thread.
// No operation locks, allocates or makes a system call; the buffer is
// allocated once by the constructor (a control thread).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace engine {

struct ChannelConfig;

// Monotonic nanoseconds since the engine's time zero (program start): the
// clock of lastReadNs. Any thread; no system call beyond the vDSO clock.
std::int64_t monoNs() noexcept;

class ringBuffer {
 public:
  // capacity is rounded up to a power of two (frames); prefill in frames.
  ringBuffer(std::int64_t capacity, std::int64_t prefill);
  ringBuffer(const ringBuffer&) = delete;
  ringBuffer& operator=(const ringBuffer&) = delete;

  // Writer thread. Stores the whole frames of `samples` (interleaved stereo;
  // an odd trailing sample is ignored). When they do not fit, the newest
  // frames of the block are lost; returns how many. They count as Drops
  // only while the reader keeps reading (kReaderGoneNs): a ring whose output
  // never pulled or has stopped fills up without losing anything that
  // output would have played (it drops the backlog when it comes back).
  std::int64_t Write(std::span<const float> samples) noexcept;

  // Reader thread. Adds up to dst.size()/2 frames, scaled by the gains, into
  // `dst` (never clears it); returns the frames delivered. `nowNs` is the
  // time of the read (monoNs()): a reader of many rings in one period reads
  // the clock once for all of them.
  std::int64_t ReadAdd(std::span<float> dst, float gainL, float gainR, std::int64_t nowNs) noexcept;
  std::int64_t ReadAdd(std::span<float> dst, float gainL, float gainR) noexcept {
    return ReadAdd(dst, gainL, gainR, monoNs());
  }

  // Any thread: frames queued (a snapshot).
  std::int64_t fill() const noexcept;

  std::int64_t capacity() const noexcept { return mask_ + 1; }
  std::int64_t prefill() const noexcept { return prefill_.load(std::memory_order_relaxed); }
  // Reader thread: the prefill of the next prime (clamped to the capacity).
  void setPrefill(std::int64_t frames) noexcept;
  // Reader thread: the frames the reader takes back to back, before the
  // writer can add any (an output whose server cycle is longer than its
  // period renders the cycle's periods at once; 0: one read). A prime keeps
  // the prefill besides what the rest of such a burst takes, so a ring
  // started at any phase of the two sides' cycles does not run short in
  // its first ones.
  void setBurst(std::int64_t frames) noexcept {
    burst_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(frames, 0, capacity()));
  }
  // Reader thread: the next read follows a gap of the reader's output (it
  // ran dry). It and the reads right after it, before the writer adds
  // anything (the rest of the refill), take the newest frames that leave
  // the prefill queued, at the end of their blocks with silence before
  // them, and drop what is older: what queued meanwhile is late by the gap,
  // and nothing else would take that delay back while the sound goes on;
  // and the refill after a gap, which may ask for more than the prefill,
  // leaves the ring its margin.
  void catchUp() noexcept {
    catchUp_ = true;
    catchUpAt_ = -1;
  }
  std::int64_t readPos() const noexcept { return read_.load(std::memory_order_acquire); }
  std::int64_t writePos() const noexcept { return write_.load(std::memory_order_acquire); }

  // Counters, readable from any thread; Drops and Underruns may be reset to
  // 0 by a control task with a plain store. The reader's and the writer's
  // fields each share a cache line of their own (the reader's also the
  // reader's own state), so that a period's read and write of a ring touch
  // few lines: a mixer reads and writes a thousand rings a period.
  alignas(64) std::atomic<std::int64_t> lastReadNs{0};  // monotonic ns since the engine's time zero
  std::atomic<std::int64_t> lastReadN{0};   // frames asked for by the latest read
  std::atomic<std::int64_t> readGapNs{0};   // between the latest two reads

 private:
  std::atomic<std::int64_t> read_{0};
  float* rbuf_;  // the buffer, as the reader sees it
  std::int64_t mask_;
  std::atomic<std::int64_t> prefill_;
  std::int32_t burst_ = 0;  // reader only
  bool primed_ = false;     // reader only
  bool catchUp_ = false;    // reader only
  std::int64_t catchUpAt_ = -1;  // reader only: the write position at the last catch-up read

 public:
  // Set by any task: the reader collects its prefill again at its next read.
  std::atomic<bool> reprime{false};
  std::atomic<std::int64_t> primes{0};
  std::atomic<std::int64_t> Underruns{0};

  alignas(64) std::atomic<std::int64_t> Drops{0};

 private:
  std::atomic<std::int64_t> write_{0};
  float* wbuf_;                  // the buffer, as the writer sees it
  std::int64_t wmask_;
  std::int64_t readSeen_ = 0;    // writer only: the read position last loaded
  std::unique_ptr<float[]> buf_;

  bool silent(std::int64_t from, std::int64_t frames) const noexcept;
  void addFrames(float* dst, std::int64_t from, std::int64_t frames, float gl,
                 float gr) const noexcept;
  // Adds `frames` frames that fade from position `from` into position `to`.
  void crossfade(float* dst, std::int64_t from, std::int64_t to, std::int64_t frames, float gl,
                 float gr) const noexcept;
};


// Capacity of every channel ring (frames).
inline constexpr std::int64_t kChanRingFrames = 16384;
// A reader that has not read for twice its last interval between reads has
// stopped (its output stalls), and one that has not read for kReaderGoneNs
// has in any case: longer than the longest period of any output (8192
// frames at 48 kHz). The interval, not a fixed time, decides: a stalled
// output may leave a backlog of up to twice the trim threshold (8192
// frames) queued, and the rest of the ring fills in 170 ms. Never less than
// kReaderLateNs, for a host that runs a short-period reader a little late.
inline constexpr std::int64_t kReaderGoneNs = 250'000'000;
inline constexpr std::int64_t kReaderLateNs = 20'000'000;
// Prefill of device, loopback, application and cue rings (frames).
inline constexpr std::int64_t kRingPrefill = 768;

// Prefill of a channel's bus ring: the network receive buffer for a network
// channel (bounded to 768 .. capacity/2), otherwise kRingPrefill.
std::int64_t chanRingPrefill(int rate, bool isNet, std::int64_t netBufMs) noexcept;

}  // namespace engine
