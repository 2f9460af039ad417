// Alignment capture: one take of the delay measurement between buses. A
// recorder armed on the microphone's channel records while the bus plays the
// chirp in place of its mix. Each end ties its own samples to the steady
// clock by its device's stamps (FrameClock), so the take also says where in
// the recording the chirp's first sample was played. Arrival measured from
// there carries neither the scheduling jitter of arming and attaching nor
// that of the device threads' wake-ups (measured: the wake-up times of one
// stream scatter by 10 ms and more on a busy host), nor sound that a stream
// lost before the take.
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
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace engine {

struct Engine;

// When the block now in an audio callback meets its device, in steady-clock
// nanoseconds: the device's own stamp of its period (pulse::periodDueNs), or,
// on a thread without one (a virtual clock, a network receiver, an
// application capture), the present moment. Audio threads.
std::int64_t blockDueNs() noexcept;

// The time at which the first of a run of samples met its device (a
// recording's, a chirp's), from the stamps of the blocks one audio thread
// handed over. Each stamp less the duration of the run's samples before it
// bounds the start. A device's stamps follow the server's latest report of
// where its stream stands; a report is dated when the server sends it,
// after it took the stream's position, so a delayed one places the stream
// late, hardly ever early: the earliest bound is the estimate. Only the
// run's own blocks count: sound a stream lost before the run moves nothing.
// Sound lost or skipped during the run moves the later bounds by as much,
// which the spread of the bounds shows (measured on a host loaded to twice
// its cores: a whole run's bounds agree within 0.1 ms, a lost period moves
// them by 10 ms and more). Pieces of one period carry the period's stamp and
// count on from its first frame.
struct FrameClock {
  explicit FrameClock(std::int64_t rate) : rate(rate) {}
  // Audio thread: `n` more samples, from a period stamped `dueNs`.
  void block(std::int64_t n, std::int64_t dueNs) noexcept;
  // Any thread: the estimate (steady-clock ns), nullopt before the first block.
  std::optional<std::int64_t> startNs() const noexcept;
  // Any thread: latest less earliest bound (ns), 0 before the first block.
  std::int64_t spreadNs() const noexcept;

  const std::int64_t rate;
  std::int64_t frames = 0;  // audio thread only, like the two below
  std::int64_t stamp = -1;
  std::int64_t stampAt = 0;  // frames of the run before the stamp's first block
  std::atomic<std::int64_t> earliest{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::int64_t> latest{std::numeric_limits<std::int64_t>::min()};
};

struct alignRecorder {
  alignRecorder(std::size_t samples, std::int64_t rate);

  // Strip: appends the mono mix while there is room and publishes pos.
  // `dueNs`: blockDueNs() of the strip's block.
  void append(std::span<const float> L, std::span<const float> R, std::int64_t dueNs) noexcept;

  std::vector<float> buf;
  std::atomic<std::int64_t> pos{0};
  FrameClock clock;  // of buf[0]
};

struct chirpPlayer {
  chirpPlayer(std::vector<float> chirp, std::int64_t rate);

  // Render: the next samples of the chirp on both sides, 0 once it ended.
  // `dueNs`: blockDueNs() of the render's block.
  void fill(std::span<float> L, std::span<float> R, std::int64_t dueNs) noexcept;

  std::vector<float> sig;
  std::int64_t pos = 0;  // render only
  FrameClock clock;      // of sig[0]
};

struct AlignTake {
  std::vector<float> recording;  // mono, at the engine rate
  // Sample of `recording` at which the chirp's first sample was rendered
  // (may lie before the recording); nullopt when a stream did not start.
  std::optional<double> chirpStart;
  // False when a device lost or skipped sound during the take (its stamps
  // spread by more than kTakeSlipNs): the chirp's place is not to be trusted.
  bool whole = true;
};

// Stamps of one take that spread by more than this mark a take whose sound
// was not kept whole; honest reports agree within a tenth of it.
inline constexpr std::int64_t kTakeSlipNs = 1'000'000;

// One take: records `recordSeconds` (limited to 1..5) of channel `micID`
// while bus `busIndex` plays `chirp`. Errors: "bus %d not configured",
// "bus %d has no running output device", "bus %d is muted", "bus %d is
// suspended by eco mode" (index + 1), "mic channel %d not found",
// "microphone channel delivered no audio — is the input device running?".
base::Result<AlignTake> CaptureAlignment(Engine& e, std::int64_t busIndex, std::int64_t micID,
                                         std::vector<float> chirp, double recordSeconds,
                                         base::Clock& clock = base::systemClock());

}  // namespace engine
