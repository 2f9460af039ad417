// A device as a libpulse stream on a loop of the context's pool: capture and
// loopback read the server's fragments, re-blocked into exact periods;
// playback writes what the server asks for, each request a period of its own
// at the layer's own period, re-blocked into an explicit one
// (period_blocks.h). At its own period the playback's queue starts short and
// grows once the server reports an underrun (on PipeWire's pulse server it
// holds whole graph cycles from the start).
//
// Thread contract: as Device's; the stream callbacks run on the loop's
// thread with its lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pulse/device.h"
#include "platform/pulse/period_blocks.h"

namespace pulse {

// A playback at the layer's own period is asked for kRequestFrames at a
// time and starts with a queue of three such steps (15 ms) on PulseAudio;
// the first underrun the server reports lengthens it to kLongQueue (30 ms):
// a host that answers late gets the margin it needs, one that answers in
// time keeps the short queue. A request is a whole number of milliseconds:
// the server's timing reports then place each period within 0.1 ms, as the
// alignment measurement needs (measured: within 0.3 ms only for requests
// of 128 or 256 frames).
inline constexpr std::uint32_t kRequestFrames = 240;
inline constexpr std::uint32_t kShortQueue = 3 * kRequestFrames;
inline constexpr std::uint32_t kLongQueue = 3 * kDefaultPeriod;
// PipeWire's pulse server asks the graph for a cycle of half what the queue
// holds beyond two requests (each rounded up to 256 frames), and the graph
// runs the shortest cycle asked for, rounded down to a power of two: the
// 30 ms queue asked for 464 frames and so ran the sink's whole graph, and
// everything else playing or recording there, at 256-frame cycles, where a
// busy host misses twice as many. 32 ms asks for 512.
inline constexpr std::uint32_t kPipeWireQueue = 1536;

class PaDevice final : public Device {
 public:
  // `cfg` is checked and complete (Device::init); `followRequests`: a
  // playback whose period is each request of the server
  // (DeviceConfig::periodFrames).
  static base::Result<std::unique_ptr<Device>> init(Context& ctx, const DeviceConfig& cfg, bool followRequests);
  ~PaDevice() override;

  base::Result<> start() override;
  void stop() override;
  std::string loopText() const override;
  base::Result<std::int64_t> latencyUsec() const override;

 private:
  bool connected() const override { return loop_->alive(); }
  PaDevice(const DeviceConfig& cfg, std::shared_ptr<LoopPool> pool, std::shared_ptr<Loop> loop, bool followRequests);
  base::Result<> connectLocked(const std::string& deviceName, milliseconds limit);
  base::Result<std::string> serverName(milliseconds limit) const;
  struct ServerInfo {
    std::string name;         // "pulseaudio", "PulseAudio (on PipeWire 0.3.65)"
    std::string defaultSink;  // empty: none
  };
  base::Result<ServerInfo> serverInfo(milliseconds limit) const;

  static void onState(pa_stream* s, void* self);
  static void onRead(pa_stream* s, size_t nbytes, void* self);
  static void onWrite(pa_stream* s, size_t nbytes, void* self);
  static void onUnderflow(pa_stream* s, void* self);
  // Following requests: the buffer attributes of a queue of queueFrames_.
  pa_buffer_attr queueAttr() const;

  // When the period at stream frame `frames` meets the device, from the
  // server's last timing report; -1 without one.
  std::int64_t dueNs(std::int64_t frames) const noexcept;

  std::shared_ptr<LoopPool> pool_;
  std::shared_ptr<Loop> loop_;
  pa_stream* s_ = nullptr;
  const std::size_t frameBytes_;
  const bool followRequests_;

  // Loop thread only, or under the loop's lock.
  bool running_ = false;
  std::uint32_t queueFrames_;  // following requests: the playback queue asked for
  PeriodBlocks blocks_;
};

}  // namespace pulse
