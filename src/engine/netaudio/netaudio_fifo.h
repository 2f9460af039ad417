// engine::netFifo: the lock-free stereo FIFO between a bus's render (the
// single producer) and its network send task (the single consumer). It holds
// 16384 frames; a block that does not fit loses its newest frames, so the
// stream goes on with a gap instead of blocking the render.
//
// Threads: push on the render thread, pop on the send task, avail anywhere.
// No operation locks, allocates or makes a system call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace engine {

class netFifo {
 public:
  static constexpr std::int64_t kFrames = 16384;  // a power of two
  static constexpr std::int64_t kMask = kFrames - 1;

  netFifo() : buf_(std::make_unique<float[]>(2 * kFrames)) {}

  // Frames held: 0..kFrames.
  std::int64_t avail() const noexcept {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
  }

  // Render thread: stores the whole frames of interleaved stereo `block`
  // that fit; returns how many.
  std::int64_t push(std::span<const float> block) noexcept {
    const std::int64_t w = write_.load(std::memory_order_relaxed);
    const std::int64_t room = kFrames - (w - read_.load(std::memory_order_acquire));
    const std::int64_t n = std::min(static_cast<std::int64_t>(block.size() / 2), room);
    const float* src = block.data();
    pieces(w, n, [&](float* ring, std::int64_t run) {
      std::copy_n(src, 2 * run, ring);
      src += 2 * run;
    });
    write_.store(w + n, std::memory_order_release);
    return n;
  }

  // Send task: takes out.size()/2 frames; the caller checked avail().
  void pop(std::span<float> out) noexcept {
    const std::int64_t r = read_.load(std::memory_order_relaxed);
    const auto n = static_cast<std::int64_t>(out.size() / 2);
    float* dst = out.data();
    pieces(r, n, [&](const float* ring, std::int64_t run) {
      std::copy_n(ring, 2 * run, dst);
      dst += 2 * run;
    });
    read_.store(r + n, std::memory_order_release);
  }

 private:
  // Calls fn(ring position, frames) for frames [at, at + n) of the ring, in
  // at most two runs.
  template <class F>
  void pieces(std::int64_t at, std::int64_t n, F fn) noexcept {
    while (n > 0) {
      const std::int64_t pos = at & kMask;
      const std::int64_t run = std::min(n, kFrames - pos);
      fn(buf_.get() + 2 * pos, run);
      at += run;
      n -= run;
    }
  }

  std::unique_ptr<float[]> buf_;
  alignas(64) std::atomic<std::int64_t> read_{0};
  alignas(64) std::atomic<std::int64_t> write_{0};
};

}  // namespace engine
