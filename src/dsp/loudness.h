// Loudness meter after ITU-R BS.1770 / EBU R 128: momentary (400 ms),
// short-term (3 s), gated integrated loudness, loudness range (EBU Tech 3342)
// and 4x-oversampled true peak, for one stereo channel or bus.
//
// Thread contract:
// - Push: the owner's audio thread only (one at a time). Lock-free, never
//   waits, never allocates. Each finished 100 ms block is appended to a
//   fixed log and published with one release store.
// - Reading: any non-audio thread. Takes the reader lock (never held by the
//   audio thread), catches up with the log and computes the gated values.
//   The log holds 32768 blocks (about 55 minutes of audio); a meter must be
//   read at least that often or the oldest unread blocks are lost (the
//   engine's housekeeping reads every running meter).
// - Reset: any thread, lock-free. Posts a request that the next Push carries
//   out; until then Reading answers the fresh reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "dsp/k_weighting.h"
#include "dsp/loudness_history.h"
#include "dsp/loudness_reading.h"
#include "dsp/true_peak.h"

namespace dsp {

class Loudness {
 public:
  explicit Loudness(double sampleRate);
  Loudness(const Loudness&) = delete;
  Loudness& operator=(const Loudness&) = delete;

  // One period of samples; an empty left list, or a right list shorter than
  // the left, is ignored. Non-finite samples count as 0, samples beyond
  // +-1e6 (+120 dBFS) as +-1e6.
  void Push(std::span<const float> left, std::span<const float> right) noexcept;
  LoudnessReading Reading();
  void Reset() noexcept;

  int blockSize() const noexcept { return blockN_; }

 private:
  static constexpr std::size_t kLogSize = 32768;
  static constexpr int kRing = 30;

  // One finished block. A negative mean square means "no value yet".
  struct Entry {
    std::atomic<float> momentary{-1};
    std::atomic<float> shortTerm{-1};
    std::atomic<float> truePeak{0};
    std::atomic<std::int64_t> frames{0};  // as of the start of the Push that finished the block
  };

  void resetAudioSide(std::uint32_t gen) noexcept;
  void finishBlock(std::int64_t framesAtPush) noexcept;

  const double sr_;
  const int blockN_;
  std::unique_ptr<Entry[]> log_;
  std::atomic<std::uint64_t> written_{0};    // blocks published since construction
  std::atomic<std::uint32_t> resetReq_{0};   // requests posted by Reset
  std::atomic<std::uint64_t> resetMark_{0};  // (request << 48) | log position of the last reset done

  struct Rt {  // audio thread only
    explicit Rt(double sr) : k(sr) {}
    KWeighting k;
    TruePeak tp;
    int blockI = 0;
    double blockE = 0;
    double blocks[kRing]{};
    int blockW = 0;
    int nBlocks = 0;
    float peak = 0;
    std::int64_t frames = 0;
    std::uint64_t written = 0;
    std::uint32_t gen = 0;
  } rt_;

  std::mutex readerMu_;
  struct Reader {  // under readerMu_
    std::uint64_t readPos = 0;
    std::uint32_t gen = 0;
    LoudnessHistory hist;
    double integrated = -120;
    double range = 0;
  } rd_;
};

}  // namespace dsp
