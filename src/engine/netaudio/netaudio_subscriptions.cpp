/*
 * Holds the direct-stream subscriber table and per-source rate limits, all behind one mutex.
 * onDatagram handles each control datagram in a fixed order. It parses the datagram, drops sources
 * that are neither peers nor local on-link addresses, applies the per-second limit, then answers,
 * renews, removes or places a subscription. Placing may evict another entry chosen by givingWay.
 * live and targets read the table for the sender, and targets also drops expired entries.
 */
#include "engine/netaudio/netaudio_subscriptions.h"

#include "engine/netaudio/netaudio_peers.h"
#include "engine/netaudio/netaudio_proto.h"

#include <algorithm>

namespace engine {

using namespace std::chrono_literals;

subscriptions::subscriptions(onLinkNets::reader nets) : onLink_(std::move(nets)) {}

bool subscriptions::allow(in_addr ip, time_point now) {
  // Only a new source can grow the rate table; a known source passes even when it is full.
  if (rates_.size() >= kMaxRateSources && !rates_.count(ip.s_addr)) {
    std::erase_if(rates_, [&](const auto& kv) { return now - kv.second.windowStart > 2s; });
    // Still full: the source heard from longest ago makes room, so a crowd
    // of fresh sources cannot keep newcomers out.
    if (rates_.size() >= kMaxRateSources)
      rates_.erase(std::min_element(rates_.begin(), rates_.end(), [](const auto& x, const auto& y) {
        return x.second.windowStart < y.second.windowStart;
      }));
  }
  auto& r = rates_[ip.s_addr];
  // Each source has a fixed one-second window; a time earlier than the stored start also restarts
  // it, so a window never stays stuck in the future.
  if (now - r.windowStart >= 1s || now < r.windowStart) {
    r.windowStart = now;
    r.count = 0;
  }
  // The datagram is counted before the comparison, so the kControlPerSecond-th one in a window
  // still passes and the next is refused.
  return ++r.count <= kControlPerSecond;
}

bool subscriptions::onDatagram(std::span<const std::uint8_t> d, Endpoint from, time_point now) {
  const Control c = parseControl(d);
  if (c == Control::None) return false;
  // Asked before the table's lock is taken: these read the peer list and
  // now and then the interfaces.
  const bool peer = netPeers().isPeer(from.ip);
  // Peers pass on their own; any other source needs a private, link-local or loopback address that
  // also lies on one of this host's networks.
  if (!peer && !(isLocalSource(from.ip) && onLink_.contains(from.ip, now))) return false;
  // With a peer list, kPeerPlaces places are held back for peers: neighbours may fill at most
  // kMaxSubscribers - kPeerPlaces.
  const int reserve = netPeers().listed() ? kPeerPlaces : 0;
  std::lock_guard lk(mu_);
  // The limit covers every control kind, renewals and byes included.
  if (!allow(from.ip, now)) return false;
  if (c == Control::SdpQuery) {
    auto& r = rates_[from.ip.s_addr];
    // On top of the general limit, a source gets one answer per second; a clock that moved
    // backwards does not suppress the answer.
    if (r.queried && now - r.lastQuery < 1s && now >= r.lastQuery) return false;
    r.queried = true;
    r.lastQuery = now;
    return true;
  }
  // Entries are keyed by ip:port text, so one host may hold several places on different ports, up
  // to kMaxSubscribersPerHost.
  std::string key = from.text();
  if (c == Control::Bye) {
    subs_.erase(key);
    // Only an accepted SDP query returns true, for the caller to answer; subscriptions and byes
    // never produce a reply.
    return false;
  }
  if (auto it = subs_.find(key); it != subs_.end()) {
    it->second.seen = now;
    // Renewal refreshes the peer flag, so a host added to or dropped from the peer list changes
    // class at its next subscription.
    it->second.peer = peer;
    return false;
  }
  place(std::move(key), from, peer, reserve, now);
  return false;
}

void subscriptions::place(std::string key, Endpoint from, bool peer, int reserve, time_point now) {
  // Expired entries go first, so they neither count against the limits nor get picked for
  // eviction.
  std::erase_if(subs_, [&](const auto& kv) { return now - kv.second.seen > kSubscriberLife; });
  const auto held = static_cast<int>(std::count_if(
      subs_.begin(), subs_.end(), [&](const auto& kv) { return kv.second.addr.ip.s_addr == from.ip.s_addr; }));
  if (held >= kMaxSubscribersPerHost) return;
  const auto neighbours = std::count_if(subs_.begin(), subs_.end(), [](const auto& kv) { return !kv.second.peer; });
  // A peer needs only total room, while a neighbour also needs the neighbour count below the cap
  // minus the reserve. With a cap of 8 and a reserve of 2, 6 neighbours and 1 peer leave no room
  // for a new neighbour, but a new peer fits.
  const bool room = subs_.size() < kMaxSubscribers && (peer || neighbours < kMaxSubscribers - reserve);
  if (!room) {
    const auto out = givingWay(peer, held, now);
    if (out == subs_.end()) return;
    subs_.erase(out);
  }
  subs_.emplace(std::move(key), subscriber{from, now, peer});
}

subscriptions::table::iterator subscriptions::givingWay(bool peer, int held, time_point now) {
  // A neighbour's place is open to anyone, a peer's only to another peer.
  const auto open = [&](const subscriber& s) { return peer || !s.peer; };
  // The place renewed longest ago among those `pick` accepts.
  const auto oldest = [&](auto pick) {
    auto out = subs_.end();
    for (auto it = subs_.begin(); it != subs_.end(); ++it) {
      if (pick(it->second) && (out == subs_.end() || it->second.seen < out->second.seen)) out = it;
    }
    return out;
  };
  // The host holding the most of the places `pick` accepts, and how many.
  const auto biggest = [&](auto pick) {
    std::map<std::uint32_t, int> n;
    for (const auto& [k, s] : subs_) {
      if (pick(s)) ++n[s.addr.ip.s_addr];
    }
    const auto it =
        std::max_element(n.begin(), n.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
    return it == n.end() ? std::pair<std::uint32_t, int>{0, 0} : std::pair<std::uint32_t, int>{*it};
  };
  const auto of = [&](std::uint32_t host, auto pick) {
    return oldest([&](const subscriber& s) { return s.addr.ip.s_addr == host && pick(s); });
  };
  // First choice is the least recently renewed entry past kSubscriberStale that the newcomer may
  // take.
  if (const auto stale = oldest([&](const subscriber& s) { return open(s) && now - s.seen > kSubscriberStale; });
      stale != subs_.end())
    return stale;
  const auto neighbour = [](const subscriber& s) { return !s.peer; };
  if (peer) {
    // A peer next displaces the oldest neighbour place of the host holding the most neighbour
    // places.
    if (const auto [host, n] = biggest(neighbour); n > 0) return of(host, neighbour);
  }
  const auto [host, n] = biggest(open);
  // The biggest host yields only if it holds at least two more places than the newcomer's host.
  // Against a holder of 1, a host with 3 gives up its oldest place, leaving 2 and 2; a host with 2
  // keeps its place, since the swap would merely reverse the imbalance.
  return n >= held + 2 ? of(host, open) : subs_.end();
}

int subscriptions::live(time_point now) const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const auto& [k, s] : subs_)
    if (now - s.seen <= kSubscriberLife) ++n;
  return n;
}

std::vector<Endpoint> subscriptions::targets(time_point now) {
  std::vector<Endpoint> out;
  std::lock_guard lk(mu_);
  std::erase_if(subs_, [&](const auto& kv) { return now - kv.second.seen > kSubscriberLife; });
  for (const auto& [k, s] : subs_) out.push_back(s.addr);
  return out;
}

std::size_t subscriptions::trackedSources() const {
  std::lock_guard lk(mu_);
  return rates_.size();
}

}  // namespace engine
