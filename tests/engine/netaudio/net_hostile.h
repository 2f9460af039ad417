// A hostile neighbour with many addresses on the link, for the tests and the
// benchmark of network audio under attack: sockets on many addresses of one
// side of a namespace pair, a flood that sends the same datagrams from each
// of them again and again (and counts what comes back; a receiver that
// renews its subscription every second is a flood of one), and a stand-in
// for a bus render that keeps a sender fed.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/netaudio/netaudio_peers.h"
#include "engine/netaudio/netaudio_proto.h"
#include "engine/netaudio/netaudio_sender.h"
#include "engine/netaudio/netaudio_socket.h"
#include "support/audio_thread_scope.h"
#include "support/netns.h"

namespace nethostile {

using engine::Endpoint;
using engine::UdpSocket;
using steady = std::chrono::steady_clock;

using Datagrams = std::vector<std::vector<std::uint8_t>>;

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline Endpoint at(const std::string& ip, int port) {
  return {*engine::parseIPv4(ip), static_cast<std::uint16_t>(port)};
}

// The sender peers listed for as long as it lives.
struct PeersListed {
  explicit PeersListed(const std::vector<std::string>& p) { engine::SetNetPeers(p); }
  ~PeersListed() { engine::SetNetPeers({}); }
  PeersListed(const PeersListed&) = delete;
  PeersListed& operator=(const PeersListed&) = delete;
};

// `perHost` sockets on each of `ips` (any port), made inside `side`.
inline std::vector<UdpSocket> socketsOn(const testsupport::NetnsPair& ns, testsupport::NetnsPair::Side side,
                                        const std::vector<std::string>& ips, int perHost = 1) {
  testsupport::NetnsPair::Enter in(ns, side);
  std::vector<UdpSocket> out;
  for (const auto& ip : ips) {
    for (int i = 0; i < perHost; ++i) {
      auto s = UdpSocket::open();
      if (s && s->bind(at(ip, 0))) out.push_back(std::move(*s));
    }
  }
  return out;
}

// An SAP announcement (or deletion) of `name` by `origin`: a stream at
// `addr`:`port`, as this program writes them (48 kHz stereo unless said).
inline std::vector<std::uint8_t> sapAnnouncement(const std::string& name, const std::string& origin,
                                              std::uint32_t session, const std::string& addr, int port,
                                              bool deletion = false, int rate = 48000,
                                              int chans = engine::kSentChannels) {
  engine::SdpParams p;
  p.name = name;
  p.origin = origin;
  p.addr = addr;
  p.port = port;
  p.rate = rate;
  p.chans = chans;
  p.sessionId = session;
  p.framesPerPacket = engine::kMulticastFrames;
  return engine::buildSAP(origin, static_cast<std::uint16_t>(session), engine::buildSDP(p), deletion);
}

// Every `every`, each socket sends its datagrams to `to`; whatever comes back
// is read and counted. Runs until destroyed.
class Flood {
 public:
  // `what`(socket index) → the datagrams that socket sends each round.
  Flood(std::vector<UdpSocket> socks, const std::function<Datagrams(std::size_t)>& what,
        Endpoint to, std::chrono::milliseconds every)
      : socks_(std::move(socks)) {
    for (std::size_t i = 0; i < socks_.size(); ++i) what_.push_back(what(i));
    task_ = std::jthread([this, to, every](std::stop_token st) { run(st, to, every); });
  }
  ~Flood() {
    task_.request_stop();
    task_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  std::int64_t rounds() const { return rounds_.load(); }
  std::int64_t bytesBack() const { return bytesBack_.load(); }
  std::int64_t packetsBack() const { return packetsBack_.load(); }
  // Sockets that got anything back.
  int reached() const { return reached_.load(); }

 private:
  void run(std::stop_token st, Endpoint to, std::chrono::milliseconds every) {
    std::vector<pollfd> fds;
    for (const auto& s : socks_) fds.push_back({s.fd(), POLLIN, 0});
    std::vector<bool> got(socks_.size());
    std::vector<std::uint8_t> buf(9000);
    auto next = steady::now();
    while (!st.stop_requested()) {
      if (steady::now() >= next) {
        // Bursts of at most about 8 datagrams (one host's share when it
        // sends more) a millisecond apart: the kernel queues of a real link
        // are not endless either, and a round of hundreds of addresses sent
        // back to back overran the receiver's socket queue whenever the
        // receiving thread waited for a core, so that what reached the
        // mixer measured the host's load rather than the crowd.
        std::size_t burst = 0;
        for (std::size_t i = 0; i < socks_.size(); ++i) {
          for (const auto& d : what_[i]) (void)socks_[i].sendTo(d, to);
          burst += what_[i].size();
          if (burst >= 8) {
            burst = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
        rounds_.fetch_add(1);
        next += every;
      }
      if (::poll(fds.data(), fds.size(), 5) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        std::size_t n = 0;
        Endpoint from;
        while (socks_[i].recvFrom(buf, std::chrono::milliseconds(0), n, from) == UdpSocket::Read::Data) {
          bytesBack_.fetch_add(static_cast<std::int64_t>(n));
          packetsBack_.fetch_add(1);
          if (!got[i]) reached_.fetch_add(1);
          got[i] = true;
        }
      }
    }
  }

  std::vector<UdpSocket> socks_;
  std::vector<Datagrams> what_;
  std::atomic<std::int64_t> rounds_{0}, bytesBack_{0}, packetsBack_{0};
  std::atomic<int> reached_{0};
  std::jthread task_;
};

// Feeds a sender 480 frames every 10 ms, as a bus render does, until
// destroyed.
class Render {
 public:
  explicit Render(engine::netSender& s)
      : task_([&s](std::stop_token st) {
          std::vector<float> block(2 * 480, 0.25f);
          auto next = steady::now();
          while (!st.stop_requested()) {
            {
              testsupport::AudioThreadScope audio;
              s.push(block);
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
          }
        }) {}

 private:
  std::jthread task_;
};

// A direct sender "Stage" on the calling thread's side (A), fed as by a bus
// render; `to` is where side B reaches it. `snd` is empty when it did not
// start.
struct FedSender {
  FedSender() {
    engine::SenderParams p;
    p.name = "Stage";
    if (auto s = engine::startDirectSender(p)) {
      snd = std::move(*s);
      render = std::make_unique<Render>(*snd);
      to = at(testsupport::NetnsPair::addr(testsupport::NetnsPair::A), snd->port);
    }
  }
  std::unique_ptr<engine::netSender> snd;
  std::unique_ptr<Render> render;  // stops before the sender goes
  Endpoint to;
};

}  // namespace nethostile
