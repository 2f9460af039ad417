#include "engine/ring.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <utility>

#include "dsp/stereo_loops.h"

namespace engine {

namespace {

// Silence test of the latency trim: both samples within ±0.001.
constexpr float kSilence = 0.001f;
// Frames looked at on each side of a backlog jump.
constexpr std::int64_t kSilenceWindow = 256;
// Longest fade after a short read (frames).
constexpr std::int64_t kFadeFrames = 64;
// Smallest backlog beyond the read that the trim considers.
constexpr std::int64_t kTrimMin = 4096;
// Crossfade of a trim through sound (frames).
constexpr std::int64_t kTrimFadeFrames = 128;

// The engine's monotonic time zero, taken when the program starts.
const auto kTimeZero = std::chrono::steady_clock::now();

}  // namespace

std::int64_t monoNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now() - kTimeZero)
      .count();
}

ringBuffer::ringBuffer(std::int64_t capacity, std::int64_t prefill)
    : mask_(static_cast<std::int64_t>(std::bit_ceil(
                static_cast<std::uint64_t>(std::max<std::int64_t>(capacity, 2)))) -
            1),
      prefill_(std::clamp<std::int64_t>(prefill, 0, mask_ + 1)),
      wmask_(mask_),
      buf_(std::make_unique<float[]>(static_cast<std::size_t>(2 * (mask_ + 1)))) {
  rbuf_ = wbuf_ = buf_.get();
}

std::int64_t ringBuffer::fill() const noexcept {
  const auto r = read_.load(std::memory_order_acquire);
  const auto w = write_.load(std::memory_order_acquire);
  return std::clamp<std::int64_t>(w - r, 0, mask_ + 1);
}

std::int64_t ringBuffer::Write(std::span<const float> samples) noexcept {
  const auto frames = static_cast<std::int64_t>(samples.size() / 2);
  const auto w = write_.load(std::memory_order_relaxed);
  // The reader only moves on: room seen at an older read position is there.
  auto free = (wmask_ + 1) - (w - readSeen_);
  if (frames > free) {
    readSeen_ = read_.load(std::memory_order_acquire);
    free = (wmask_ + 1) - (w - readSeen_);
  }
  std::int64_t stored = frames;
  std::int64_t dropped = 0;
  if (frames > free) {
    stored = free;
    dropped = frames - free;
    const auto lastRead = lastReadNs.load(std::memory_order_relaxed);
    const auto gone = std::clamp<std::int64_t>(2 * readGapNs.load(std::memory_order_relaxed), kReaderLateNs,
                                               kReaderGoneNs);
    if (lastRead > 0 && monoNs() - lastRead < gone) Drops.fetch_add(dropped, std::memory_order_relaxed);
  }
  // At most two contiguous pieces: up to the end of the buffer, then from 0.
  const auto at = w & wmask_;
  const auto first = std::min(stored, (wmask_ + 1) - at);
  std::copy_n(samples.data(), 2 * first, wbuf_ + 2 * at);
  std::copy_n(samples.data() + 2 * first, 2 * (stored - first), wbuf_);
  write_.store(w + stored, std::memory_order_release);
  return dropped;
}

void ringBuffer::addFrames(float* dst, std::int64_t from, std::int64_t frames, float gl,
                           float gr) const noexcept {
  // At most two contiguous pieces: up to the end of the buffer, then from 0.
  const auto at = from & mask_;
  const auto first = std::min(frames, (mask_ + 1) - at);
  dsp::addScaledStereo(dst, rbuf_ + 2 * at, static_cast<std::size_t>(first), gl, gr);
  dsp::addScaledStereo(dst + 2 * first, rbuf_, static_cast<std::size_t>(frames - first), gl, gr);
}

void ringBuffer::crossfade(float* dst, std::int64_t from, std::int64_t to, std::int64_t frames,
                           float gl, float gr) const noexcept {
  const float* b = rbuf_;
  for (std::int64_t i = 0; i < frames; ++i) {
    const float in = static_cast<float>(i + 1) / static_cast<float>(frames + 1);
    const auto a = 2 * ((from + i) & mask_);
    const auto c = 2 * ((to + i) & mask_);
    dst[2 * i] += (b[a] * (1 - in) + b[c] * in) * gl;
    dst[2 * i + 1] += (b[a + 1] * (1 - in) + b[c + 1] * in) * gr;
  }
}

bool ringBuffer::silent(std::int64_t from, std::int64_t frames) const noexcept {
  const float* b = rbuf_;
  for (std::int64_t i = 0; i < frames; ++i) {
    const auto at = 2 * ((from + i) & mask_);
    if (std::fabs(b[at]) > kSilence || std::fabs(b[at + 1]) > kSilence) return false;
  }
  return true;
}

void ringBuffer::setPrefill(std::int64_t frames) noexcept {
  prefill_.store(std::clamp<std::int64_t>(frames, 0, mask_ + 1), std::memory_order_relaxed);
}

std::int64_t ringBuffer::ReadAdd(std::span<float> dst, float gainL, float gainR,
                                 std::int64_t now) noexcept {
  const auto want = static_cast<std::int64_t>(dst.size() / 2);
  const auto prefill = prefill_.load(std::memory_order_relaxed);
  if (const auto prev = lastReadNs.exchange(now, std::memory_order_relaxed); prev > 0) {
    readGapNs.store(now - prev, std::memory_order_relaxed);
  }
  lastReadN.store(want, std::memory_order_relaxed);
  auto r = read_.load(std::memory_order_relaxed);
  const auto w = write_.load(std::memory_order_acquire);
  auto available = w - r;
  // A catch-up lasts for the reads of the refill after the gap: those that
  // come before the writer has added anything.
  if (catchUp_ && catchUpAt_ >= 0 && w != catchUpAt_) catchUp_ = false;

  if (reprime.load(std::memory_order_relaxed) &&
      reprime.exchange(false, std::memory_order_acq_rel)) {
    primed_ = false;
  }
  if (!primed_) {
    const auto keep = std::min(prefill + std::max<std::int64_t>(burst_ - want, 0), mask_ + 1);
    if (available < keep || available == 0) return 0;
    // Start with exactly that in hand; older audio is stale.
    r = w - keep;
    available = keep;
    primed_ = true;
    primes.fetch_add(1, std::memory_order_relaxed);
  }

  if (catchUp_) {
    // The reader's output ran dry: a gap has just been heard, so the read
    // may start anywhere. It takes the newest frames that leave the prefill
    // queued and puts them at the end of the block, silence before them:
    // however much the refill after the gap asks, the ring keeps its margin
    // instead of running short in it (each such shortage would be another
    // gap), and what queued during the gap, late by it, is dropped.
    const auto take = std::clamp<std::int64_t>(available - prefill, 0, want);
    if (take > 0) {
      r = w - prefill - take;
      addFrames(dst.data() + 2 * (want - take), r, take, gainL, gainR);
    }
    read_.store(r + take, std::memory_order_release);
    catchUpAt_ = w;
    return take;
  }

  if (available < want) {
    Underruns.fetch_add(1, std::memory_order_relaxed);
    if (available == 0) {
      primed_ = false;
      read_.store(r, std::memory_order_release);
      return 0;
    }
    addFrames(dst.data(), r, available, gainL, gainR);
    // Fade from just under the last delivered frame towards zero.
    const auto last = 2 * ((r + available - 1) & mask_);
    const float lastL = rbuf_[last] * gainL;
    const float lastR = rbuf_[last + 1] * gainR;
    const auto k = std::min(want - available, kFadeFrames);
    for (std::int64_t j = 0; j < k; ++j) {
      const float f = static_cast<float>(k - j) / static_cast<float>(k + 1);
      dst[2 * (available + j)] += lastL * f;
      dst[2 * (available + j) + 1] += lastR * f;
    }
    read_.store(r + available, std::memory_order_release);
    return available;
  }

  // Latency trim: drop a grown backlog where the jump cannot be heard, across
  // silence. Every short read and every stall of the reader's device leaves
  // the backlog a little longer and nothing else shortens it, so under a
  // continuous sound it would grow until the ring overflows and loses a piece
  // of every write; beyond twice the threshold it is therefore dropped
  // through the sound too, crossfaded into the newest audio.
  const auto leftOver = available - want;
  const auto threshold = std::max(2 * prefill, kTrimMin);
  const auto jumpTo = w - prefill;
  if (leftOver > 2 * threshold) {
    const auto fade = std::min(want, kTrimFadeFrames);
    addFrames(dst.data(), r, want - fade, gainL, gainR);
    crossfade(dst.data() + 2 * (want - fade), r + want - fade, jumpTo - fade, fade, gainL, gainR);
    read_.store(jumpTo, std::memory_order_release);
    return want;
  }
  addFrames(dst.data(), r, want, gainL, gainR);
  auto next = r + want;
  if (leftOver > threshold && silent(r + want, std::min(kSilenceWindow, leftOver)) &&
      silent(jumpTo, std::min(kSilenceWindow, prefill))) {
    next = jumpTo;
  }
  read_.store(next, std::memory_order_release);
  return want;
}

std::int64_t chanRingPrefill(int rate, bool isNet, std::int64_t netBufMs) noexcept {
  if (!isNet) return kRingPrefill;
  std::int64_t ms = netBufMs;
  if (ms <= 0) ms = 200;
  if (ms > 300) ms = 300;
  const std::int64_t frames = static_cast<std::int64_t>(rate) * ms / 1000;
  return std::clamp<std::int64_t>(frames, kRingPrefill, kChanRingFrames / 2);
}

}  // namespace engine
