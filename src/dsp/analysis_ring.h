// Mono history that an audio thread writes and an analysis thread reads the
// latest window from (the analyser and the feedback detector).
//
// Thread contract:
// - Push: one audio thread at a time; lock-free, no allocation. The samples
//   are written first, then the write position with one release store.
// - Latest: any reader thread; it never makes the writer wait. A window that
//   the writer overtook while it was copied is copied again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace dsp {

class AnalysisRing {
 public:
  static constexpr std::size_t kSize = 32768;

  AnalysisRing();

  // Appends (left[i] + right[i]) * 0.5 for i below the shorter length.
  void Push(std::span<const float> left, std::span<const float> right) noexcept;

  // Samples written since construction.
  std::uint64_t written() const noexcept { return writePos_.load(std::memory_order_acquire); }

  // Copies the newest out.size() samples (at most kSize / 2), oldest first,
  // with non-finite samples as 0. False when fewer have ever been written.
  bool Latest(std::span<float> out) const noexcept;

 private:
  std::unique_ptr<std::atomic<float>[]> ring_;
  std::atomic<std::uint64_t> writePos_{0};  // samples written
  std::atomic<std::uint64_t> writeEnd_{0};  // samples written once the current Push ends
  std::uint64_t rtPos_ = 0;  // the writer's own copy of writePos_
};

}  // namespace dsp
