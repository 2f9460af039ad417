// One capture, loopback or playback stream: 32-bit float, interleaved, at the
// given rate (the server converts), delivered in exact periods.
//
// Capture and loopback call the data callback with `in` = one period of
// `periodFrames` frames; playback asks for one period at a time (`out`,
// zeroed before the call) and re-blocks the server's variable requests from a
// preallocated buffer, unless it follows the server (periodFrames). A
// hole in the captured data reads as silence; non-finite samples a callback
// writes reach the device as 0.
//
// Thread contract:
//   - init(), start(), stop(), the destructor: control threads, never a data
//     callback. stop() returns after the last callback has returned; it
//     never waits for the server (a hung one must not hold up whoever
//     closes a device), start() waits at most kQueryLimit for it, and the
//     destructor only tells it.
//   - started(), underruns(): any thread.
//   - The data callback runs on one of the layer's audio threads (the same
//     one for the whole life of the device, so calls never overlap: a pool
//     loop thread on libpulse, the connection's data loop in PipeWire's
//     graph) inside a base::AudioWork scope together with the layer's own
//     copying (the server library's calls around it are outside); it must
//     not lock, allocate or block.
//     Inside it, periodDueNs() tells when the period meets the device and
//     periodFollowsUnderrun() whether the server ran dry before it and
//     periodBurstFrames() how much it renders at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/pulse/context.h"
#include "platform/pulse/types.h"

namespace pulse {

using DataCallback = void (*)(void* user, float* out, const float* in, std::uint32_t frames);

// Steady-clock nanoseconds (since the clock's epoch) at which the first frame
// of the period now in the data callback is heard (playback) or was captured
// (capture), as the server's timing of the stream places it: so two streams
// on one server are compared on the server's own sample clocks, not on when
// their callbacks happened to run. -1 outside a data callback of this thread
// or before the server's first timing report.
std::int64_t periodDueNs() noexcept;

// True inside the data callback of a playback period that is the first since
// the server reported the stream ran dry: what its reader queued meanwhile is
// late by the gap and would stay as added delay. False anywhere else.
bool periodFollowsUnderrun() noexcept;

// Inside a playback period's data callback: the frames the device asks of
// its callback back to back, with no capture of the server's in between
// (a server cycle longer than the period is rendered as several periods at
// once). 0 anywhere else.
std::int64_t periodBurstFrames() noexcept;

inline constexpr std::uint32_t kDefaultPeriod = 480;  // 10 ms at 48 kHz
// The longest period a device takes (frames).
inline constexpr std::uint32_t kMaxPeriod = 16384;
// Opening a device (connection, lookup, stream ready) takes at most this
// long: the engine opens devices while holding its lock.
inline constexpr milliseconds kOpenLimit{2000};
// A started capture that delivers nothing for this long counts as stopped.
inline constexpr milliseconds kStallLimit{2000};

struct DeviceConfig {
  DeviceType type = DeviceType::Playback;
  // nullopt: the server's default device, followed when the default changes;
  // for a loopback, the monitor of the sink that is the default at opening.
  // Loopback: the sink whose monitor is recorded. An explicit device is never
  // moved: when it disappears the device stops (started() turns false).
  std::optional<DeviceID> id;
  std::uint32_t channels = 2;
  // 0: the layer's own period (nominally kDefaultPeriod): a playback's
  // period is then what the server asks for when it asks. On libpulse that
  // is each request, whatever its size, so the channels' rings are read in
  // the server's own steps (a PipeWire server asks a whole graph cycle at
  // once, before it hands over that cycle's capture: the rings hold one
  // cycle, not a cycle and the rest of a re-blocked period). In PipeWire's
  // graph it is each cycle up to kDefaultPeriod (a graph of a 128-frame
  // quantum asks 128 frames a cycle), so it plays what it renders in the
  // cycle it renders it; longer cycles are re-blocked.
  std::uint32_t periodFrames = 0;
  std::uint32_t sampleRate = 48000;
  DataCallback dataCallback = nullptr;
  void* user = nullptr;
  // A loop of its own instead of a shared one (a heavy period must not delay
  // the other devices of a loop).
  bool ownLoop = false;
};

// A device on the layer its context chose (Context::layer()): a libpulse
// stream (pa_device.h) or a stream in PipeWire's graph (pw_device.h).
class Device {
 public:
  // Connects the stream corked and waits until it is ready, all within
  // kOpenLimit. The error is the server's text ("No such entity" for a
  // missing device, "Timeout" past the limit).
  static base::Result<std::unique_ptr<Device>> init(Context& ctx, const DeviceConfig& cfg);
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  virtual base::Result<> start() = 0;
  virtual void stop() = 0;
  // True between start() and stop() while the stream and its connection
  // live and, for a capture, while data keeps arriving (kStallLimit).
  bool started() const;

  const DeviceConfig& config() const { return cfg_; }
  // Which loop the callbacks run on and the scheduling it was granted, for
  // the diagnostic line: "loop 2 (own), real-time FIFO 20".
  virtual std::string loopText() const = 0;
  // Dropouts since init: a playback stream's buffer underruns as the server
  // reports them (libpulse), or graph cycles the stream missed, capture or
  // playback (PipeWire).
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  // The stream's latency as the server reports it, in microseconds.
  virtual base::Result<std::int64_t> latencyUsec() const = 0;

 protected:
  explicit Device(const DeviceConfig& cfg) : cfg_(cfg) {}
  // Whether the stream's connection to the server lives (any thread).
  virtual bool connected() const = 0;

  const DeviceConfig cfg_;
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> failed_{false};
  // Capture: steady-clock time of the last data from the server (ns).
  std::atomic<std::int64_t> lastData_{0};
};

// Steady-clock nanoseconds now.
std::int64_t steadyNs();

// What is left of `limit` since `start`, at least 1 ms: the steps of one
// opening share its limit.
milliseconds leftOf(std::chrono::steady_clock::time_point start, milliseconds limit);

}  // namespace pulse
