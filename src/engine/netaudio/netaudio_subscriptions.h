// The subscriber table of a direct stream and the rules for the control
// datagrams that change it: "SOVSUB1" subscribes or renews, "SOVBYE1" ends a
// subscription, "SOVSDP1" asks for the stream's announcement.
//
// Heard are private, link-local and loopback sources on a network this host
// is directly connected to, and the addresses of the listed sender peers
// wherever they are (a peer across an overlay network, 100.64.0.0/10 and the
// like, listens from there); each source at most 50 datagrams per second. A
// datagram spoofed from elsewhere thus cannot turn the sender into a
// reflector of traffic at a third party, and a host behind a router reaches
// the stream only when it is listed. A source's query is answered at most
// once per second. The rate table is bounded: when it is full of sources
// heard within 2 s, the one heard from longest ago is forgotten.
//
// At most 32 subscribers are held, at most 4 on one address (its ports);
// while peers are listed, 8 places are kept for them. When the places open
// to a newcomer are taken, a subscriber that stopped renewing gives way
// first; a listed peer then takes a neighbour's place; otherwise the host
// holding the most places gives up one when it holds at least two more than
// the newcomer's host. So a crowd of addresses ends up sharing the places
// evenly and cannot keep a new receiver out, while a host is never pushed
// out by one that would then hold more than it.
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

#include "engine/netaudio/netaudio_onlink.h"
#include "engine/netaudio/netaudio_socket.h"

namespace engine {

inline constexpr int kMaxSubscribers = 32;
inline constexpr int kMaxSubscribersPerHost = 4;
inline constexpr int kPeerPlaces = 8;
inline constexpr std::chrono::seconds kSubscriberLife{5};
// Receivers renew every second: one silent this long gives way first.
inline constexpr std::chrono::seconds kSubscriberStale{2};
inline constexpr int kControlPerSecond = 50;  // per source address
inline constexpr std::size_t kMaxRateSources = 256;

class subscriptions {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // `nets` lists the networks this host is directly connected to.
  explicit subscriptions(onLinkNets::reader nets = interfaceNets);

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
    bool peer = false;  // a listed peer's
  };
  using table = std::map<std::string, subscriber>;
  struct sourceRate {
    time_point windowStart{};
    int count = 0;
    time_point lastQuery{};
    bool queried = false;
  };
  // Counts the datagram against its source; false when it is to be ignored.
  bool allow(in_addr ip, time_point now);
  // A new subscriber, when a place is free or can be freed for it;
  // `reserve` places are kept for listed peers.
  void place(std::string key, Endpoint from, bool peer, int reserve, time_point now);
  // The subscriber that gives way to a newcomer whose host holds `held`
  // places, or end().
  table::iterator givingWay(bool peer, int held, time_point now);

  onLinkNets onLink_;
  mutable std::mutex mu_;
  table subs_;                                 // by "address:port"
  std::map<std::uint32_t, sourceRate> rates_;  // by source address
};

}  // namespace engine
