/*
 * Delays a stereo stream through two ring buffers that share one write position, reading each
 * output `current` samples behind it. The control side only stores a target sample count in an
 * atomic. Process moves the audio-side delay one sample toward the target every kGlideEvery
 * samples. A reset request is served at the start of Process by zeroing just the samples written
 * since the last clear and jumping to the target.
 */
#include "dsp/delay_line.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {
constexpr double kMaxMS = 2000;
constexpr std::size_t kGlideEvery = 4;  // samples per one-sample step of the delay
}  // namespace

DelayLine::DelayLine(int sampleRate) {
  // A rate of 0 or below still gives two samples, so the buffers are never empty.
  const auto len = static_cast<std::size_t>(std::max(sampleRate, 1)) * 2;
  rt_.bufL.assign(len, 0.0f);
  rt_.bufR.assign(len, 0.0f);
}

void DelayLine::SetDelayMS(double ms, int sr) noexcept {
  if (!std::isfinite(ms)) ms = 0;
  const double clamped = std::clamp(ms, 0.0, kMaxMS);
  // Example: 10 ms at 48000 Hz is 480 samples. 2000 ms gives 96000, which is cut to len - 1, since
  // a delay of len would read the slot just written.
  auto n = static_cast<std::int64_t>(std::max(clamped * sr / 1000, 0.0));
  const auto len = static_cast<std::int64_t>(rt_.bufL.size());
  if (n >= len) n = len - 1;
  target_.store(n, std::memory_order_relaxed);
}

void DelayLine::Process(std::span<float> left, std::span<float> right) noexcept {
  const std::int64_t target = target_.load(std::memory_order_relaxed);
  auto& rt = rt_;
  if (reset_.take()) {
    // Everything else in the buffers is still zero: clear the span written
    // (just behind writePos, possibly wrapping) rather than all 2 x 2 s.
    const std::size_t n = rt.written;
    // head is the part of the written span before writePos, and the other n - head samples wrapped
    // to the buffer's end. Example: len 1000, writePos 100 and written 250 clear 0..99 and
    // 850..999.
    const std::size_t head = std::min(n, rt.writePos);
    std::fill_n(rt.bufL.begin() + static_cast<std::ptrdiff_t>(rt.writePos - head), head, 0.0f);
    std::fill_n(rt.bufR.begin() + static_cast<std::ptrdiff_t>(rt.writePos - head), head, 0.0f);
    std::fill_n(rt.bufL.end() - static_cast<std::ptrdiff_t>(n - head), n - head, 0.0f);
    std::fill_n(rt.bufR.end() - static_cast<std::ptrdiff_t>(n - head), n - head, 0.0f);
    rt.written = 0;
    rt.current = target;
  }
  // Nothing is written on this path, so `written` stays a true bound for the next clear.
  if (rt.current == 0 && target == 0) return;
  const std::size_t len = rt.bufL.size();
  std::size_t w = rt.writePos;
  std::int64_t cur = rt.current;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const bool hasRight = i < right.size();
    rt.bufL[w] = left[i];
    rt.bufR[w] = hasRight ? right[i] : 0.0f;
    // cur stays below len because the target is capped, so a single wrap-around suffices.
    const std::size_t r = w >= static_cast<std::size_t>(cur) ? w - cur : w + len - cur;
    left[i] = rt.bufL[r];
    if (hasRight) right[i] = rt.bufR[r];
    if (++w == len) w = 0;
    // Example: gliding from 0 to 10 takes 40 samples. Each step repeats a sample (longer delay) or
    // skips one (shorter) instead of jumping.
    if (cur != target && i % kGlideEvery == kGlideEvery - 1) cur += cur < target ? 1 : -1;
  }
  rt.writePos = w;
  rt.written = std::min(len, rt.written + left.size());
  rt.current = cur;
}

}  // namespace dsp
