// What a capture delivered to its callback, in a buffer made before it
// starts, and how loud a tone is in it: for tests of captures whose programs
// play steady tones; and a device callback that plays one.
//
// Thread contract: collect() and play() on one audio thread each (no lock
// or allocation); the rest on the test thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

namespace testsupport {

inline double dB(double x) { return 20 * std::log10(std::max(x, 1e-12)); }

struct ToneTake {
  static constexpr int kRate = 48000;

  explicit ToneTake(double seconds) : buf(static_cast<std::size_t>(seconds * kRate) * 2) {}
  std::vector<float> buf;  // interleaved stereo
  std::atomic<std::size_t> n{0};  // samples written

  static void collect(void* user, const float* s, std::uint32_t frames) {
    auto& t = *static_cast<ToneTake*>(user);
    const std::size_t at = t.n.load(std::memory_order_relaxed);
    const std::size_t k = std::min<std::size_t>(2 * std::size_t{frames}, t.buf.size() - at);
    std::copy(s, s + k, t.buf.begin() + static_cast<std::ptrdiff_t>(at));
    t.n.store(at + k, std::memory_order_release);
  }
  double seconds() const { return static_cast<double>(n.load()) / 2 / kRate; }
  // Waits until `sec` seconds were delivered (a second of slack).
  bool waitFor(double sec) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(sec + 1);
    while (seconds() < sec) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Amplitude of `freq` in `channel` (0 left, 1 right) over the `sec`
  // seconds ending `endSec` seconds in (4-term Blackman-Harris window: a
  // neighbouring tone leaks far below -90 dB even when drift correction
  // detunes it slightly).
  double amplitude(double freq, double endSec, double sec = 0.5, int channel = 0) const {
    const auto len = static_cast<std::size_t>(sec * kRate);
    const auto end = static_cast<std::size_t>(endSec * kRate);
    const std::size_t from = end - len;
    double re = 0, im = 0, wsum = 0;
    for (std::size_t i = 0; i < len; ++i) {
      const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(len - 1);
      const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
      const double ph = 2 * std::numbers::pi * freq * static_cast<double>(from + i) / kRate;
      const double v = buf[2 * (from + i) + static_cast<std::size_t>(channel)] * w;
      re += v * std::cos(ph);
      im += v * std::sin(ph);
      wsum += w;
    }
    return 2 * std::hypot(re, im) / wsum;
  }
};

// A device's data callback that plays a steady tone on both channels of
// interleaved stereo (`user` is the ToneSource).
struct ToneSource {
  double freq = 440, amp = 0.25;
  std::uint64_t frame = 0;
  static void play(void* user, float* out, const float*, std::uint32_t frames) {
    auto& t = *static_cast<ToneSource*>(user);
    for (std::uint32_t i = 0; i < frames; ++i, ++t.frame) {
      out[2 * i] = out[2 * i + 1] = static_cast<float>(
          t.amp * std::sin(2 * std::numbers::pi * t.freq * static_cast<double>(t.frame) / ToneTake::kRate));
    }
  }
};

}  // namespace testsupport
