/*
 * Screens control datagrams by source and rate, then keeps the subscriber table keyed by
 * "address:port" text. onDatagram parses first, then under mu_ has allow count the datagram
 * against its source address before acting on it. The rate table is capped by evicting old
 * sources, and a query is answered at most once per second per source. targets drops stale
 * subscribers, while live only counts them.
 */
#include "engine/netaudio_subscriptions.h"

#include "engine/netaudio_peers.h"
#include "engine/netaudio_proto.h"

#include <algorithm>

namespace engine {

using namespace std::chrono_literals;

// Called only from onDatagram, with mu_ already held.
bool subscriptions::allow(in_addr ip, time_point now) {
  if (!isLocalSource(ip) && !netPeers().isPeer(ip)) return false;
  if (rates_.size() >= kMaxRateSources && !rates_.count(ip.s_addr)) {
    // Sources whose window began over 2 s ago are dropped first.
    std::erase_if(rates_, [&](const auto& kv) { return now - kv.second.windowStart > 2s; });
    // Still full: the source heard from longest ago makes room, so a crowd
    // of fresh sources cannot keep newcomers out.
    if (rates_.size() >= kMaxRateSources)
      rates_.erase(std::min_element(rates_.begin(), rates_.end(), [](const auto& x, const auto& y) {
        return x.second.windowStart < y.second.windowStart;
      }));
  }
  auto& r = rates_[ip.s_addr];
  // A new entry's zero windowStart starts a window at once, and a clock that seems to run
  // backwards also restarts it.
  if (now - r.windowStart >= 1s || now < r.windowStart) {
    r.windowStart = now;
    r.count = 0;
  }
  // With 50 per second, the 51st datagram within one window is refused.
  return ++r.count <= kControlPerSecond;
}

bool subscriptions::onDatagram(std::span<const std::uint8_t> d, Endpoint from, time_point now) {
  // Malformed datagrams are rejected before the lock, so they never contend for it.
  const Control c = parseControl(d);
  if (c == Control::None) return false;
  std::lock_guard lk(mu_);
  if (!allow(from.ip, now)) return false;
  if (c == Control::SdpQuery) {
    auto& r = rates_[from.ip.s_addr];
    // The query has already passed allow; this adds the once-per-second limit.
    if (r.queried && now - r.lastQuery < 1s && now >= r.lastQuery) return false;
    r.queried = true;
    r.lastQuery = now;
    return true;
  }
  const std::string key = from.text();
  if (c == Control::Bye) {
    subs_.erase(key);
    return false;
  }
  if (auto it = subs_.find(key); it != subs_.end()) {
    // A renewal only refreshes its time and needs no free place.
    it->second.seen = now;
    return false;
  }
  // Expired entries are pruned first so they hold no places against a newcomer.
  std::erase_if(subs_, [&](const auto& kv) { return now - kv.second.seen > kSubscriberLife; });
  const auto fromHost = std::count_if(subs_.begin(), subs_.end(),
                                      [&](const auto& kv) { return kv.second.addr.ip.s_addr == from.ip.s_addr; });
  // When either limit is reached the subscribe is dropped silently.
  if (subs_.size() < kMaxSubscribers && fromHost < kMaxSubscribersPerHost) subs_.emplace(key, subscriber{from, now});
  return false;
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
