// Exact periods of a device's data callback out of a server's transfers of
// any size, in one preallocated period buffer: playback hands on the rest of
// the last period before asking the callback for the next one, capture
// collects frames until a period is whole. Both count the stream's frames,
// so that each period is stamped with when it meets the device
// (periodDueNs) and a playback period after the server ran dry is marked
// (periodFollowsUnderrun).
//
// Thread contract: constructed on a control thread; play()/capture() on the
// device's one callback thread (never two at once), inside which they open
// the base::AudioWork scope; they neither lock nor allocate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/rt.h"
#include "platform/pulse/device.h"

namespace pulse {

// Sets what periodDueNs(), periodFollowsUnderrun() and periodBurstFrames()
// answer on this thread for the scope's lifetime.
class PeriodScope {
 public:
  PeriodScope(std::int64_t dueNs, bool afterUnderrun, std::int64_t burst = 0) noexcept;
  ~PeriodScope();
  PeriodScope(const PeriodScope&) = delete;
  PeriodScope& operator=(const PeriodScope&) = delete;
};

class PeriodBlocks {
 public:
  // `longestCycle`: the longest transfer playCycle() renders as a period of
  // its own (0: the period, for a graph whose captures come before the
  // playback in each cycle: a period reads a whole period from each
  // channel's ring at once, so it stays well inside the rings' prefill).
  explicit PeriodBlocks(const DeviceConfig& cfg, std::size_t longestCycle = 0)
      : cfg_(cfg), period_(static_cast<std::size_t>(cfg.periodFrames) * cfg.channels, 0.0f),
        pos_(cfg.type == DeviceType::Playback ? cfg.periodFrames : 0),
        longest_(longestCycle ? longestCycle : cfg.periodFrames) {}

  // Stream position (frames since the stream began) of the period the
  // callback is asked for or handed next.
  std::int64_t frames() const noexcept { return frames_; }

  // Playback: `frames` frames into `dst`. `due(f)` stamps the period whose
  // first frame is stream frame f (-1: not known); `underruns` is the
  // device's count now. While not running the periods are silence, and still
  // move the stream on.
  template <class Due>
  void play(float* dst, std::size_t frames, bool running, std::uint64_t underruns, Due&& due) noexcept {
    base::AudioWork work;
    const std::size_t ch = cfg_.channels, period = cfg_.periodFrames;
    // A transfer longer than a period is rendered as periods back to back.
    const std::size_t burst = (frames + period - 1) / period * period;
    for (std::size_t done = 0; done < frames;) {
      if (pos_ == period) {
        next(running, underruns, due, burst);
        pos_ = 0;
      }
      const std::size_t k = std::min(frames - done, period - pos_);
      std::memcpy(dst + done * ch, period_.data() + pos_ * ch, k * ch * sizeof(float));
      pos_ += k;
      done += k;
    }
  }

  // Playback that follows the server's transfers: one of at most
  // `longestCycle` frames, with nothing left of the last period, is a period
  // of its own, rendered straight into `dst`; a longer one is re-blocked
  // (play()).
  template <class Due>
  void playCycle(float* dst, std::size_t frames, bool running, std::uint64_t underruns, Due&& due) noexcept {
    if (frames > longest_ || pos_ != cfg_.periodFrames) {
      play(dst, frames, running, underruns, due);
      return;
    }
    base::AudioWork work;
    std::fill(dst, dst + frames * cfg_.channels, 0.0f);
    render(dst, frames, running, underruns, due, frames);
  }

  // Capture: `frames` frames of `src` (nullptr: a hole, read as silence);
  // each whole period goes to the callback while running. Holes count: they
  // hold the stream's place.
  template <class Due>
  void capture(const float* src, std::size_t frames, bool running, Due&& due) noexcept {
    base::AudioWork work;
    const std::size_t ch = cfg_.channels, period = cfg_.periodFrames;
    for (std::size_t done = 0; done < frames;) {
      const std::size_t k = std::min(frames - done, period - pos_);
      float* to = period_.data() + pos_ * ch;
      if (src) {
        std::memcpy(to, src + done * ch, k * ch * sizeof(float));
      } else {
        std::fill(to, to + k * ch, 0.0f);
      }
      pos_ += k;
      done += k;
      if (pos_ == period) {
        pos_ = 0;
        if (running) {
          PeriodScope at(due(frames_), false);
          cfg_.dataCallback(cfg_.user, nullptr, period_.data(), cfg_.periodFrames);
        }
        frames_ += static_cast<std::int64_t>(period);
      }
    }
  }

 private:
  template <class Due>
  void next(bool running, std::uint64_t underruns, Due& due, std::size_t burst) noexcept {
    std::fill(period_.begin(), period_.end(), 0.0f);
    render(period_.data(), cfg_.periodFrames, running, underruns, due, burst);
  }

  // `frames` frames from the callback into the zeroed `dst`, a part of a
  // transfer rendered in `burst` frames back to back.
  template <class Due>
  void render(float* dst, std::size_t frames, bool running, std::uint64_t underruns, Due& due,
              std::size_t burst) noexcept {
    if (running) {
      {
        PeriodScope at(due(frames_), underruns != underruns_, static_cast<std::int64_t>(burst));
        cfg_.dataCallback(cfg_.user, dst, nullptr, static_cast<std::uint32_t>(frames));
      }
      for (float* x = dst; x != dst + frames * cfg_.channels; ++x) {
        if (!std::isfinite(*x)) *x = 0;
      }
    }
    underruns_ = underruns;
    frames_ += static_cast<std::int64_t>(frames);
  }

  const DeviceConfig cfg_;
  std::vector<float> period_;   // one period, interleaved
  std::size_t pos_;             // playback: frames of period_ handed on; capture: collected
  const std::size_t longest_;   // playCycle(): longest transfer rendered whole
  std::int64_t frames_ = 0;     // stream position of the next period's first frame
  std::uint64_t underruns_ = 0; // playback: the device's count at the last period
};

}  // namespace pulse
