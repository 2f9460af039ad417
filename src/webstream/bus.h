// A published bus: the listening server's view of one engine bus. The engine
// pushes the bus's output through the tap into a ring; a pump task takes it
// in 10 ms blocks, encodes Opus frames for live listeners and MP3 chunks for
// radio listeners, and offers each to every listener without waiting.
//
// Thread contract:
// - Push: the bus's render thread only; no lock, no allocation.
// - Name: any thread, no lock. setName, counts, add*/remove*: any thread;
//   they take the bus lock briefly.
// - start/stop: control threads; stop waits for the pump and then closes
//   every listener. pumpOnce is the pump's step (its thread, or a test's
//   while no pump runs).
// Lock order: the bus lock is taken after the server's lock is released,
// never while holding it; no other lock is taken under it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/bus_tap.h"
#include "webstream/codec.h"
#include "webstream/listener.h"
#include "webstream/ring.h"

namespace webstream {

inline constexpr int kBlockSamples = 960;            // 480 stereo frames: 10 ms
inline constexpr std::size_t kRingSamples = 131072;  // >= 96000, power of two
inline constexpr std::size_t kBacklogBytes = 48000;  // about 2 s at 192 kbit/s
inline constexpr std::uint64_t kRadioRunOnBlocks = 6000;  // 60 s of audio

// Milliseconds since the process started (the live frames' time zero), as
// whole microseconds / 1000.
double streamMillis();

// The binary WebSocket message of one Opus packet: type 0x01, sequence
// number (u32 LE), time stamp (f64 LE ms), packet.
std::string liveFrame(std::uint32_t seq, double ms, std::span<const std::uint8_t> packet);

class Bus final : public engine::BusTap {
 public:
  Bus(int index, const CodecLoader& codecs);
  ~Bus() override;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  const int Index;

  void Push(std::span<const float> samples) noexcept override;

  std::string Name() const;
  void setName(std::string name);

  // (live listeners, radio listeners); connections that have gone are
  // dropped first.
  std::pair<int, int> counts();

  void addLive(std::shared_ptr<listener> l);
  void removeLive(const listener* l);
  // Sends the radio listener the backlog, then adds it (so no chunk can
  // overtake the backlog).
  void addRadio(std::shared_ptr<listener> l);
  void removeRadio(const listener* l);

  void start();
  // Ends the pump (closing its encoders), then closes every listener.
  void stop();

  // Encodes every whole block waiting in the ring.
  void pumpOnce();

  // For tests and status: frames sent so far and blocks dropped as torn.
  std::uint32_t seq();
  std::uint64_t tornBlocks() const { return torn_.load(); }
  bool mp3Running();

 private:
  void encodeBlock(double ms);

  const CodecLoader& codecs_;
  std::atomic<std::shared_ptr<const std::string>> name_;
  ring ring_{kRingSamples};
  std::atomic<std::uint64_t> torn_{0};

  std::mutex mu_;  // the bus lock: everything below
  std::vector<std::shared_ptr<listener>> live_, radio_;
  std::deque<std::shared_ptr<const std::string>> recent_;
  std::size_t recentN_ = 0;
  std::optional<opusEnc> opus_;
  std::optional<mp3Enc> mp3_;
  std::uint32_t seq_ = 0;
  std::uint64_t blocks_ = 0;                // blocks encoded or skipped
  std::optional<std::uint64_t> radioIdle_;  // block count when the last radio listener left

  // Pump work buffers, used only by the pump.
  std::vector<float> block_ = std::vector<float>(kBlockSamples);
  std::vector<std::uint8_t> opusOut_ = std::vector<std::uint8_t>(4000);
  std::vector<std::uint8_t> mp3Out_ = std::vector<std::uint8_t>(9120);

  std::jthread pump_;
};

}  // namespace webstream
