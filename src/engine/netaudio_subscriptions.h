// The subscriber table of a direct stream and the rules for the control
// datagrams that change it: "SOVSUB1" subscribes or renews, "SOVBYE1" ends a
// subscription, "SOVSDP1" asks for the stream's announcement.
//
// Only private, link-local and loopback sources and the addresses of the
// listed sender peers (a peer across an overlay network, 100.64.0.0/10 and
// the like, listens from there) are heard, each at most 50 datagrams per
// second; at most 32 subscribers are held, at most 4 of them on one address
// (its ports), so one host cannot take every place; a source's query is
// answered at most once per second. A spoofed datagram from elsewhere thus
// cannot turn the sender into a reflector of traffic at a third party. The
// rate table is bounded: when it is full of sources heard within 2 s, the one
// heard from longest ago is forgotten.
//
// Thread contract: every method may be called from any task; one lock
// guards the table (the send task asks for targets, the listener feeds
// datagrams, control tasks count receivers). Never on audio threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/netaudio_socket.h"

namespace engine {

inline constexpr int kMaxSubscribers = 32;
inline constexpr int kMaxSubscribersPerHost = 4;
inline constexpr std::chrono::seconds kSubscriberLife{5};
inline constexpr int kControlPerSecond = 50;  // per source address
inline constexpr std::size_t kMaxRateSources = 256;

class subscriptions {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // One datagram from `from`; true when the announcement is to be sent back.
  bool onDatagram(std::span<const std::uint8_t> d, Endpoint from, time_point now);
  // Subscribers heard from within 5 s (stale ones are not removed here).
  int live(time_point now) const;
  // Their addresses; stale subscribers are removed.
  std::vector<Endpoint> targets(time_point now);
  // Sources the rate limit tracks (bounded).
  std::size_t trackedSources() const;

 private:
  struct subscriber {
    Endpoint addr;
    time_point seen;
  };
  struct sourceRate {
    time_point windowStart{};
    int count = 0;
    time_point lastQuery{};
    bool queried = false;
  };
  // Counts the datagram against its source; false when it is to be ignored.
  bool allow(in_addr ip, time_point now);

  mutable std::mutex mu_;
  std::map<std::string, subscriber> subs_;     // by "address:port"
  std::map<std::uint32_t, sourceRate> rates_;  // by source address
};

}  // namespace engine
