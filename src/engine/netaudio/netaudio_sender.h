// engine::netSender: one bus sent to the network as an RTP stream of L24
// stereo, announced on the SAP group every 5 s and withdrawn when it stops.
// A multicast sender writes every packet to its group; a direct sender sends
// each packet to every receiver that subscribed with "SOVSUB1" and answers
// "SOVSDP1" queries with its announcement.
//
// Packets are paced: the render delivers a period's worth of audio at once,
// and the send task spreads the packets it holds evenly until the next
// block is due, so they leave at the nominal interval on average and the
// FIFO never holds more than about one block, whatever the device's clock.
//
// Subscriptions follow the checks of engine::subscriptions.
//
// Threads:
//   - push: the bus's render thread; copies into the FIFO and signals the
//     send task without waiting (no lock, no allocation).
//   - stop: any control thread; returns at once. The send task, the
//     announcer (which sends the deletion) and the subscription listener end
//     by themselves shortly after; the destructor (a control thread, after
//     the render let go) stops and waits for them.
//   - Counters and info(): any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/netaudio/netaudio_fifo.h"
#include "engine/netaudio/netaudio_proto.h"
#include "engine/netaudio/netaudio_socket.h"
#include "engine/netaudio/netaudio_subscriptions.h"
#include "engine/netaudio/netaudio_wake.h"

namespace engine {

class netDirectory;

inline constexpr int kSendBufferBytes = 1 << 20;

// How a sender is started. The timings are the protocol's; tests shorten
// them.
struct SenderParams {
  std::string name;
  std::string addr;  // multicast: the group address as text
  int port = 0;      // multicast: destination (outside 1..65535: 5004); direct: the port to bind
  int rate = 48000;
  netDirectory* dir = nullptr;  // asked whether the own announcement comes back
  std::chrono::milliseconds announceEvery{5000};
  std::chrono::milliseconds echoAfter{12000};
};

// The send status of one bus. JSON keys in field order.
struct NetOutInfo {
  std::int64_t bus = 0;
  std::string name;
  std::string addr;
  std::int64_t port = 0;
  std::int64_t packets = 0;
  bool direct = false;
  std::int64_t receivers = -1;
  bool blocked = false;
  std::int64_t errors = 0;
  std::string lastErr;
};
template <base::JsonValue J>
void to_json(J& j, const NetOutInfo& i);
template <base::JsonValue J>
void from_json(const J& j, NetOutInfo& i);

class netSender {
 public:
  ~netSender();  // stop(), then waits for the tasks
  netSender(const netSender&) = delete;
  netSender& operator=(const netSender&) = delete;

  // Render thread: the bus's finished interleaved stereo block.
  void push(std::span<const float> block) noexcept;
  // Idempotent; does not wait.
  void stop() noexcept;

  // -1 for multicast; else subscribers heard from within 5 s.
  int receivers() const;
  // Addresses of the live subscribers (stale ones are removed).
  std::vector<Endpoint> targets();
  // Status for the page (bus index filled in by the caller). `blocked` is
  // the raw flag: the caller shows it only when nobody receives.
  NetOutInfo info() const;

  const std::string name;
  const std::string addr;  // group address, or the outbound address of a direct stream
  const int port;
  const int rate;
  const bool direct;
  const int frames;  // per packet

  std::atomic<std::int64_t> sent{0};
  std::atomic<std::int64_t> sendErr{0};
  std::atomic<bool> blocked{false};

  // The announcement last sent (the answer to "SOVSDP1"); empty before.
  std::vector<std::uint8_t> lastAnnouncement() const;

 private:
  friend base::Result<std::unique_ptr<netSender>> startNetSender(SenderParams p);
  friend base::Result<std::unique_ptr<netSender>> startDirectSender(SenderParams p);
  netSender(const SenderParams& p, std::string addr, int port, bool direct, UdpSocket conn);
  void start();

  void sendLoop();
  void announceLoop();
  void listenSubs();
  // Waits until `deadline`, a wake-up (taken) or stop; false on stop.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) noexcept;
  void noteErr(const base::Error& e);

  SenderParams params_;
  netFifo fifo_;
  std::atomic<std::int64_t> lastBlock_{0};  // frames of the latest pushed block
  std::atomic<std::int64_t> lastPush_{0};   // when it came (steady clock ticks)
  netWake wake_;     // the render's wake-up
  int doneFd_ = -1;  // eventfd: readable once stopped
  std::atomic<bool> stopped_{false};
  UdpSocket conn_;

  mutable std::mutex textMu_;  // the texts below
  std::string lastErr_;
  std::string lanAddr_;
  std::vector<std::uint8_t> sapPkt_;

  subscriptions subs_;

  std::jthread sender_, announcer_, listener_;
};

// Multicast sender to p.addr (IPv4 text) : p.port.
// Errors: "netout: ungültige Adresse %q", "netout: <system error>".
base::Result<std::unique_ptr<netSender>> startNetSender(SenderParams p);
// Direct sender bound to p.port on every local address (any free port when
// that one is taken). Error: "netout: <system error>".
base::Result<std::unique_ptr<netSender>> startDirectSender(SenderParams p);

}  // namespace engine
