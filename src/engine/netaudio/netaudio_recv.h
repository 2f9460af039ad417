// The network receiver of a channel whose source is an RTP stream: a socket,
// a receive task that runs the channel strip on the stream (put back in
// order, holes concealed, resampled to the engine rate with the drift
// correction that keeps the channel's ring at its fill), and the engine's
// network upkeep task that renews subscriptions, follows a named stream to a
// new address and re-primes a channel that keeps crackling.
//
// Threads:
//   - startNetReceive, stopNetReceive, NetInputs: control threads under the
//     engine lock.
//   - The receive task is an audio thread: it only waits for its socket and
//     its wake-up event, reads packets and runs the strip; no lock, no
//     allocation, no log. Its statistics are atomics.
//   - The upkeep task takes the engine lock (then the directory's) once per
//     tick; sockets are opened and printed messages written there.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/reclaimer.h"
#include "base/result.h"
#include "engine/config.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_jitter.h"
#include "engine/netaudio/netaudio_socket.h"
#include "engine/resample.h"

namespace engine {

struct Engine;
struct channel;

// Stream format of a receiving channel: rate 48000 when <= 0, 2 channels
// when <= 0, 16 bits only when netBits is 16.
struct netFormat {
  int rate = 48000;
  int chans = 2;
  int bits = 24;
  bool operator==(const netFormat&) const = default;
};
netFormat streamFormat(const ChannelConfig& c);
// Copies a stream's address and format into a channel's configuration
// (they travel with the channel into snapshots and presets).
void takeStream(ChannelConfig& c, const NetStream& s);

// Receive status of one network channel. Only `channel` is written for a
// channel without a receiver.
struct NetInInfo {
  std::int64_t channel = 0;
  bool running = false;
  std::string addr;
  bool ok = false;
  double ppm = 0;
  double bufferMs = 0;
  std::int64_t lost = 0;
  std::int64_t packets = 0;
};
template <class J>
void to_json(J& j, const NetInInfo& v) {
  j = J::object();
  j["channel"] = v.channel;
  if (!v.running) return;
  j["addr"] = v.addr;
  j["ok"] = v.ok;
  j["ppm"] = v.ppm;
  j["bufferMs"] = v.bufferMs;
  j["lost"] = v.lost;
  j["packets"] = v.packets;
}

// The part of the receive task that turns packets into strip blocks. Used
// by exactly one thread; no lock, no allocation after construction.
class netRecvCore : private jitterBuffer::Sink {
 public:
  // Largest resampler input per call, so gap silence reaches the strip in
  // pieces its plug-ins accept.
  static constexpr std::size_t kChunkFrames = 1024;

  netRecvCore(Engine& e, channel& ch, netFormat f, std::int64_t prefill);

  // One datagram from `from` (an IPv4 address, network order) that arrived
  // at `nowNs` (monoNs clock).
  void datagram(std::span<const std::uint8_t> bytes, std::uint32_t from, std::int64_t nowNs) noexcept;
  // Holes whose hold time passed are played as lost.
  void expire(std::int64_t nowNs) noexcept { jb_.expire(nowNs, *this); }
  std::int64_t deadline() const noexcept { return jb_.deadline(); }
  // Resampling and drift control start afresh (after a re-prime).
  void heal() noexcept;

  // Packets are taken only from this address (network order; 0: from any):
  // where the stream was announced from. Set by the control side.
  std::atomic<std::uint32_t> onlyFrom{0};

  // Statistics, read by any thread.
  std::atomic<std::uint32_t> playingFrom{0};  // the locked sender's address (0: none yet)
  std::atomic<std::int64_t> lost{0};
  std::atomic<std::int64_t> pkts{0};
  std::atomic<std::int64_t> lastPktNs{-1};  // newest packet of the locked sender
  std::atomic<std::int64_t> corrPPM{0};     // hundredths of a ppm
  std::atomic<std::int64_t> fillMS{0};      // tenths of a millisecond
  std::atomic<std::int64_t> late{0};        // counted lost, then arrived

  // How long packets behind a hole wait, for a ring prefill of `prefill`
  // frames at `rate`: a third of the prefill, 5 to 60 ms.
  static std::int64_t holdNs(std::int64_t prefill, std::int64_t rate) noexcept;

 private:
  void play(std::span<const std::uint8_t> payload) noexcept override;
  void missing(int packets) noexcept override;
  void resync() noexcept override;
  void newSender() noexcept override;

  // Resamples `in` (stereo at the stream rate) and runs the strip on it.
  void resampleAndFeed(std::span<const float> in) noexcept;
  void observeDrift(std::int64_t nowNs) noexcept;

  Engine& e_;
  channel& ch_;
  const netFormat fmt_;
  const double ratio_;
  jitterBuffer jb_;
  sincResampler rs_;
  driftCtl ctl_;
  std::vector<float> decoded_;
  std::vector<float> out_;
  std::int64_t lastFrames_ = kMulticastFrames;
  std::int64_t primesSeen_ = -1;
  std::int64_t prevPlayNs_ = -1;
  // The reader's clock (seconds on the monoNs clock at which its position 0
  // fell due): the earliest of this stretch and of the one before.
  std::array<double, 2> readPhase_{};
  std::int64_t phaseFromNs_ = 0;
  std::int64_t nowNs_ = 0;
};

// The socket of a stream and, for a direct stream, the sender it is
// connected to.
struct netSocket {
  UdpSocket sock;
  std::optional<Endpoint> target;
};
// Connected to a direct sender; joined and bound to a multicast group; bound
// to the port for plain unicast. 2 MiB receive buffer. Errors carry the
// user's texts ("netin: ...").
base::Result<netSocket> listenStream(const std::string& addr, std::int64_t port, bool direct);

// One receiving channel's receiver (the channel's `net`).
struct netReceiver {
  netReceiver(Engine& e, channel& ch, netFormat f, netSocket sock, base::Reader reader,
              std::string addr);
  ~netReceiver();  // stops first
  netReceiver(const netReceiver&) = delete;
  netReceiver& operator=(const netReceiver&) = delete;

  // Wakes the task and joins it, then says goodbye to a direct sender.
  // Returns once nothing of the receiver runs any more.
  void stop();

  // ---- upkeep side (engine lock) ----
  // Sends a control datagram to the direct sender; nothing for other streams.
  void subscribe(std::string_view what);
  // Moves the task to a new socket. False (and nothing changed) while the
  // task has not yet taken the previous move.
  bool moveTo(netSocket next, std::string addrText);
  // Closes the previous socket once the task has left it.
  void closeRetired();
  std::string addrText() const;
  // Plays announced stream `s`: packets are taken only from where it was
  // announced (a direct stream's socket hears its sender only anyway), and
  // its directory entry is held while played.
  void follow(const NetStream& s);

  const netFormat fmt;
  netRecvCore core;
  std::atomic<std::int64_t> silentSince{0};  // 0 while receiving
  std::atomic<bool> healReq{false};          // upkeep -> task

  // Upkeep state.
  std::int64_t lastSubNs = 0;
  std::int64_t lastRetargetNs = 0;
  std::int64_t lastCheckNs = 0;
  std::int64_t checkTotal = 0;
  int badChecks = 0;
  std::int64_t lastHealNs = -1;

 private:
  void run() noexcept;
  void wake() noexcept;

  channel& ch_;
  base::Reader reader_;
  UdpSocket cur_;  // the socket the task is told to read
  UdpSocket old_;  // the previous one, until the task has left it
  std::optional<Endpoint> target_;
  mutable std::mutex addrMu_;  // control side only
  std::string addr_;
  int wakeFd_;
  std::atomic<int> wantFd_;    // upkeep -> task
  std::atomic<int> usingFd_;   // task -> upkeep
  netDirectory::hold played_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::atomic<bool> stopped_{false};
  std::thread task_;
};

// Starts the receiver of network channel `ch` (engine lock held).
base::Result<> startNetReceive(Engine& e, channel& ch);
// What the channel plays, for the directory's lookups (engine lock held).
playedStream playedBy(const channel& ch);
// The channel's receiver plays announced stream `s`, which the channel
// remembers across restarts (engine lock held).
void playAnnounced(channel& ch, const NetStream& s);
// Stops and forgets the channel's receiver, if any (engine lock held).
void stopNetReceive(channel& ch);

// Status of every network channel, in no particular order (takes the lock).
std::vector<NetInInfo> NetInputs(Engine& e);

}  // namespace engine
