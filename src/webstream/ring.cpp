#include "webstream/ring.h"

#include <bit>

namespace webstream {

ring::ring(std::size_t size)
    : buf_(std::make_unique<std::atomic<float>[]>(std::bit_ceil(size))), mask_(std::bit_ceil(size) - 1) {}

std::uint64_t ring::avail() const noexcept {
  return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

void ring::push(std::span<const float> samples) noexcept {
  const std::uint64_t w = write_.load(std::memory_order_relaxed);
  const std::uint64_t end = w + samples.size();
  // Seqlock order: the claim is visible before any sample it covers changes.
  claim_.store(end, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    buf_[(w + i) & mask_].store(samples[i], std::memory_order_relaxed);
  }
  write_.store(end, std::memory_order_release);
}

ring::Take ring::take(std::span<float> out) noexcept {
  const std::uint64_t w = write_.load(std::memory_order_acquire);
  std::uint64_t r = read_.load(std::memory_order_relaxed);
  if (w - r < out.size()) return Take::Short;
  if (w - r > size()) r = w - size();  // overrun: keep the newest ring's worth
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = buf_[(r + i) & mask_].load(std::memory_order_relaxed);
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint64_t claimed = claim_.load(std::memory_order_relaxed);
  read_.store(r + out.size(), std::memory_order_relaxed);
  // The writer may already be storing up to `claimed`; positions below
  // claimed - size() have been overwritten.
  return claimed > r + size() ? Take::Torn : Take::Ok;
}

}  // namespace webstream
