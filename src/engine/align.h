// Alignment capture: one take of the delay measurement between buses. A
// recorder armed on the microphone's channel records while the bus plays the
// chirp in place of its mix. Each end notes the frame of its own stream at
// which it started, and each stream's frame count is tied to the monotonic
// clock once, at its first block; so the take also says where in the
// recording the chirp's first sample left the bus render. Arrival measured
// from there carries neither the scheduling jitter of arming and attaching
// nor that of the device threads' wake-ups (measured: the wake-up times of
// one stream scatter by 10 ms and more on a busy host; frame counts do not).
//
// Ownership and threads:
//   - CaptureAlignment: a control task; it holds the engine lock only to look
//     the bus and the channel up (and again to detach), and waits without it.
//     The recorder and the player belong to the take; the channel and the bus
//     only point at them, and once detached they are retired through the
//     engine's reclaimer, so a strip or render still inside its period never
//     sees them freed. A strip removed during the take is never touched again.
//   - alignRecorder::append: the channel strip (one writer); pos is read by
//     the take through its atomic.
//   - chirpPlayer::fill: the bus render only.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace engine {

struct Engine;

struct alignRecorder {
  explicit alignRecorder(std::size_t samples);

  // Strip: appends the mono mix while there is room and publishes pos.
  // `streamAt` is the channel's stream frame of L[0].
  void append(std::span<const float> L, std::span<const float> R, std::int64_t streamAt) noexcept;

  std::vector<float> buf;
  std::atomic<std::int64_t> pos{0};
  std::atomic<std::int64_t> startFrame{-1};  // stream frame of buf[0]
};

struct chirpPlayer {
  explicit chirpPlayer(std::vector<float> chirp);

  // Render: the next samples of the chirp on both sides, 0 once it ended.
  // `streamAt` is the bus's stream frame of L[0].
  void fill(std::span<float> L, std::span<float> R, std::int64_t streamAt) noexcept;

  std::vector<float> sig;
  std::int64_t pos = 0;  // render only
  std::atomic<std::int64_t> startFrame{-1};  // stream frame of sig[0]
};

// The clock of a stream (a channel strip's or a bus render's): the
// monotonic time of its frame 0, noted at its first block.
struct StreamClock {
  std::int64_t frames = 0;               // audio thread only
  std::atomic<std::int64_t> originNs{-1};
  // Audio thread, once per block before the block is counted: notes the
  // origin at the first block.
  void tick() noexcept;
};

struct AlignTake {
  std::vector<float> recording;  // mono, at the engine rate
  // Sample of `recording` at which the chirp's first sample was rendered
  // (may lie before the recording); nullopt when a stream did not start.
  std::optional<double> chirpStart;
};

// One take: records `recordSeconds` (limited to 1..5) of channel `micID`
// while bus `busIndex` plays `chirp`. Errors: "bus %d not configured",
// "bus %d has no running output device", "bus %d is muted", "bus %d is
// suspended by eco mode" (index + 1), "mic channel %d not found",
// "microphone channel delivered no audio — is the input device running?".
base::Result<AlignTake> CaptureAlignment(Engine& e, std::int64_t busIndex, std::int64_t micID,
                                         std::vector<float> chirp, double recordSeconds,
                                         base::Clock& clock = base::systemClock());

}  // namespace engine
