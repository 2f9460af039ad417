#include "dsp/analysis_ring.h"

#include <algorithm>
#include <cmath>

namespace dsp {

AnalysisRing::AnalysisRing() : ring_(new std::atomic<float>[kSize]) {
  for (std::size_t i = 0; i < kSize; ++i) ring_[i].store(0, std::memory_order_relaxed);
}

void AnalysisRing::Push(std::span<const float> left, std::span<const float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  // Announce the slots about to be overwritten before touching them, so a
  // reader can tell whether its copy was overtaken: each sample is a release
  // store, so a reader that sees it also sees the announcement. (Plain moves
  // on x86-64.)
  writeEnd_.store(rtPos_ + n, std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i)
    ring_[(rtPos_ + i) % kSize].store((left[i] + right[i]) * 0.5f, std::memory_order_release);
  rtPos_ += n;
  writePos_.store(rtPos_, std::memory_order_release);
}

bool AnalysisRing::Latest(std::span<float> out) const noexcept {
  const std::size_t n = std::min(out.size(), kSize / 2);
  for (;;) {
    const std::uint64_t w = writePos_.load(std::memory_order_acquire);
    if (w < n) return false;
    const std::uint64_t start = w - n;
    for (std::size_t i = 0; i < n; ++i) {
      const float v = ring_[(start + i) % kSize].load(std::memory_order_acquire);
      out[i] = std::isfinite(v) ? v : 0.0f;
    }
    // The writer may have lapped the copied slots while we read them.
    if (writeEnd_.load(std::memory_order_relaxed) - start <= kSize) return true;
  }
}

}  // namespace dsp
