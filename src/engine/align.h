// Alignment capture: one take of the delay measurement between buses. A
// recorder armed on the microphone's channel records while the bus plays the
// chirp in place of its mix; both ends stamp their blocks with the monotonic
// clock on their audio threads, so the take also says where in the
// recording the chirp's first sample left the bus render. Arrival measured
// from there does not carry the scheduling jitter of arming and attaching.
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
#include <span>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace engine {

struct Engine;

// Where an audio thread was at a moment of the monotonic clock.
struct BlockStamp {
  std::int64_t ns = 0;   // monoNs() when the block was handled
  std::int64_t pos = 0;  // samples handled before the block
};

// At most this many blocks are stamped per recorder or player.
inline constexpr std::size_t kMaxStamps = 4096;

struct alignRecorder {
  explicit alignRecorder(std::size_t samples);

  // Strip: appends the mono mix while there is room and publishes pos.
  void append(std::span<const float> L, std::span<const float> R) noexcept;

  std::vector<float> buf;
  std::atomic<std::int64_t> pos{0};
  std::vector<BlockStamp> stamps;           // written by the strip
  std::atomic<std::size_t> nStamps{0};      // published after each stamp
};

struct chirpPlayer {
  explicit chirpPlayer(std::vector<float> chirp);

  // Render: the next samples of the chirp on both sides, 0 once it ended.
  void fill(std::span<float> L, std::span<float> R) noexcept;

  std::vector<float> sig;
  std::int64_t pos = 0;  // render only
  std::vector<BlockStamp> stamps;       // blocks that carried chirp samples
  std::atomic<std::size_t> nStamps{0};
};

// A least-squares line through the stamps (sample position over time),
// evaluated at `ns`; nullopt with fewer than two stamps.
struct StampLine {
  double pos0 = 0;     // position at ns0
  double perNs = 0;    // samples per nanosecond
  std::int64_t ns0 = 0;
  double posAt(std::int64_t ns) const { return pos0 + perNs * static_cast<double>(ns - ns0); }
  double nsAt(double pos) const { return static_cast<double>(ns0) + (pos - pos0) / perNs; }
};
bool fitStamps(std::span<const BlockStamp> s, StampLine& out);

struct AlignTake {
  std::vector<float> recording;  // mono, at the engine rate
  // Sample of `recording` at which the chirp's first sample was rendered;
  // negative when the stamps do not tell.
  double chirpStart = -1;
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
