// A device as a stream in PipeWire's graph: the stream's process callback
// runs in the graph's real-time cycle on its connection's data loop, so a
// capture hands on what the cycle captured and a playback fills what the
// cycle plays, both re-blocked into exact periods (period_blocks.h). An
// explicit device is the stream's target node, never moved: when the node
// goes away the device stops. Underruns are graph cycles the stream missed,
// on capture as on playback.
//
// Thread contract: as Device's; control calls run on the connection's
// thread loop under its lock, the process callback on its data loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pulse/cycle_gaps.h"
#include "platform/pulse/device.h"
#include "platform/pulse/period_blocks.h"
#include "platform/pulse/pw_connection.h"

namespace pulse {

class PwDevice final : public Device {
 public:
  // `cfg` is checked and complete (Device::init); `followCycle`: a playback
  // whose period is each cycle of the graph (DeviceConfig::periodFrames).
  static base::Result<std::unique_ptr<Device>> init(Context& ctx, const DeviceConfig& cfg, bool followCycle);
  // A capture that neither the session manager nor this layer links to
  // anything: whoever opens it links other nodes' ports to its node's
  // inputs. It runs in the graph even while nothing is linked to it, so its
  // periods keep coming (silence). `cfg` is checked and complete.
  static base::Result<std::unique_ptr<PwDevice>> initUnlinked(Context& ctx, const DeviceConfig& cfg);
  ~PwDevice() override;

  // The stream's node in the graph. Lock of connection() held.
  std::uint32_t nodeId() const;
  const std::shared_ptr<PwConnection>& connection() const { return conn_; }

  base::Result<> start() override;
  void stop() override;
  std::string loopText() const override;
  base::Result<std::int64_t> latencyUsec() const override;

 private:
  bool connected() const override { return conn_->alive(); }
  // The node a stream records or plays to; `sink`: record that sink's output.
  struct Target {
    std::string node;  // empty: the server's default, followed
    bool sink = false;
  };

  PwDevice(const DeviceConfig& cfg, std::shared_ptr<PwConnection> conn, bool followCycle, bool unlinked);
  static base::Result<std::unique_ptr<PwDevice>> open(Context& ctx, const DeviceConfig& cfg, bool followCycle,
                                                      bool unlinked);
  // Lock held.
  base::Result<Target> targetLocked(const std::string& defaultSink, std::chrono::milliseconds limit);
  base::Result<> connectLocked(const Target& t, std::chrono::milliseconds limit);

  static void onProcess(void* self);
  static void onState(void* self, pw_stream_state old, pw_stream_state state, const char* error);
  static void onRemoved(void* self, std::uint32_t id);

  // Data loop: the stream's timing at this cycle, called at `nowNs` (steady
  // clock); `frames` of this cycle move the stream on after it. Cycles the
  // stream missed count as an underrun; on capture the frames to hold their
  // place are returned.
  std::size_t cycle(const pw_time& t, std::size_t frames, std::int64_t nowNs) noexcept;

  std::shared_ptr<PwConnection> conn_;
  pw_stream* s_ = nullptr;
  spa_hook streamHook_{};
  spa_hook registryHook_{};
  bool watching_ = false;
  std::uint32_t target_ = SPA_ID_INVALID;  // the explicit device's node
  const std::size_t frameBytes_;
  const bool followCycle_;
  const bool unlinked_;

  std::atomic<bool> running_{false};
  std::atomic<bool> restarted_{false};

  // Data loop only.
  PeriodBlocks blocks_;
  std::int64_t pos_ = 0;       // stream frames before this cycle's first
  std::int64_t firstNs_ = -1;  // when this cycle's first frame meets the device
  CycleGaps gaps_;
};

}  // namespace pulse
