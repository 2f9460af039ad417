#include "engine/netaudio/netaudio_directory.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/netaudio/netaudio_peers.h"

namespace engine {

namespace {

using namespace std::chrono_literals;

constexpr auto kReadDeadline = 15s;   // silence this long reopens the socket
constexpr auto kRejoinEvery = 30s;    // interfaces that came up are joined
constexpr auto kReopenPause = 2s;     // after a read error or silence
constexpr auto kOpenRetry = 5s;       // after a failed open
constexpr auto kLocalRefresh = 10s;   // this host's addresses are re-read

const in_addr& sapGroup() {
  static const in_addr g = *parseIPv4(kSapGroup);
  return g;
}

}  // namespace

netDirectory::netDirectory(base::Clock& clock) : clock_(clock) {}

netDirectory::~netDirectory() { stop(); }

void netDirectory::ensureStarted() {
  std::lock_guard lk(mu_);
  if (started_) return;
  started_ = true;
  local_ = localIPs();
  localAt_ = clock_.now();
  listener_ = std::jthread([this](std::stop_token st) { loop(st); });
  prober_ = std::jthread([this](std::stop_token st) { peerLoop(st, *this); });
}

void netDirectory::stop() {
  std::jthread old, oldProber;
  {
    std::lock_guard lk(mu_);
    if (!started_) return;
    started_ = false;
    listener_.request_stop();
    if (connFd_ >= 0) retireSocketFd(connFd_);
    old = std::move(listener_);
    prober_.request_stop();
    oldProber = std::move(prober_);
    streams_.clear();
    held_.clear();
  }
  // Both tasks end at once, so they are joined here even under the engine
  // lock: the listener's socket is shut down, every wait of either watches
  // the stop signal, and the prober's lookups run on threads it does not
  // wait for. The listener takes the lock only to check the signal.
}

bool netDirectory::started() const {
  std::lock_guard lk(mu_);
  return started_;
}

std::optional<UdpSocket> netDirectory::openListener(std::stop_token st) {
  while (!st.stop_requested()) {
    auto s = openGroupReceiver(sapGroup(), static_cast<std::uint16_t>(kSapPort));
    if (s) return std::move(*s);
    if (!clock_.sleepFor(kOpenRetry, st)) break;
  }
  return std::nullopt;
}

void netDirectory::loop(std::stop_token st) {
  std::vector<std::uint8_t> buf(kSapReadBuffer);
  while (true) {
    auto sock = openListener(st);
    if (!sock) return;
    {
      std::lock_guard lk(mu_);
      if (st.stop_requested()) return;
      connFd_ = sock->fd();
    }
    auto joinedAt = clock_.now();
    bool reopen = false;
    while (!reopen) {
      if (clock_.now() - joinedAt > kRejoinEvery) {
        (void)joinAllIfaces(sock->fd(), sapGroup());
        joinedAt = clock_.now();
      }
      std::size_t n = 0;
      Endpoint from;
      switch (sock->recvFrom(buf, kReadDeadline, n, from)) {
        case UdpSocket::Read::Data:
          accept(std::span(buf.data(), n), from);
          break;
        case UdpSocket::Read::Timeout:
          expire();
          reopen = true;
          break;
        case UdpSocket::Read::Error:
          reopen = true;
          break;
      }
      if (st.stop_requested()) reopen = true;
    }
    {
      std::lock_guard lk(mu_);
      connFd_ = -1;
    }
    sock.reset();
    if (st.stop_requested() || !clock_.sleepFor(kReopenPause, st)) return;
  }
}

void netDirectory::accept(std::span<const std::uint8_t> datagram, Endpoint from) {
  const auto sap = parseSAP(datagram);
  if (!sap) return;
  auto s = parseSDP(sap->sdp);
  if (!s) return;
  const auto now = clock_.now();
  {
    std::lock_guard lk(mu_);
    if (!started_) return;
    auto it = streams_.find(s->key);
    if (sap->deletion) {
      if (it != streams_.end() && it->second.from.s_addr == from.ip.s_addr) drop(it);
      return;
    }
    // The first announcer owns the entry while it keeps announcing (a
    // configured peer while it answers): another address naming the same key
    // is not heard (it could delete it next, or take its listeners).
    if (it != streams_.end() && it->second.from.s_addr != from.ip.s_addr && now - it->second.s.seen <= kStreamLife)
      return;
    if (it == streams_.end() && !roomFor(from.ip, now)) return;
    s->seen = now;
    // "This computer" by where the datagram came from: the origin line is
    // whatever the sender wrote.
    const std::string source = ipText(from.ip);
    if (!local_.count(source) && now - localAt_ > kLocalRefresh) {
      local_ = localIPs();
      localAt_ = now;
    }
    s->local = local_.count(source) > 0;
    std::string key = s->key;
    put(std::move(key), entry{std::move(*s), from.ip});
  }
  expire();
}

std::size_t netDirectory::heldBy(in_addr source) const {
  const auto it = held_.find(source.s_addr);
  return it == held_.end() ? 0 : it->second;
}

bool netDirectory::roomFor(in_addr source, base::Clock::time_point now) {
  if (heldBy(source) >= kMaxEntriesPerSource) {
    expireLocked(now);
    if (heldBy(source) >= kMaxEntriesPerSource) return false;
  }
  return streams_.size() < kMaxDirectoryEntries || makeRoom(now);
}

bool netDirectory::makeRoom(base::Clock::time_point now) {
  std::erase_if(asked_, [&](const auto& kv) { return now - kv.second > kAskedFor; });
  // The newest entry of a name a channel asked for lately stays (of
  // entries heard at the same time, the one with the greatest key).
  const auto awaited = [&](table::const_iterator it) {
    const NetStream& s = it->second.s;
    if (!asked_.contains(s.name)) return false;
    return std::none_of(streams_.begin(), streams_.end(), [&](const auto& kv) {
      return kv.second.s.name == s.name && std::tie(kv.second.s.seen, kv.first) > std::tie(s.seen, it->first);
    });
  };
  // The entry heard least recently gives way, unless held or awaited (at
  // most one per name asked for is passed over).
  std::vector<table::const_iterator> kept;
  while (true) {
    auto out = streams_.end();
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (out != streams_.end() && it->second.s.seen >= out->second.s.seen) continue;
      if (!playing_.empty() && playing_.contains(it->first)) continue;
      if (std::find(kept.begin(), kept.end(), it) != kept.end()) continue;
      out = it;
    }
    if (out == streams_.end()) return false;
    if (!awaited(out)) {
      drop(out);
      return true;
    }
    kept.push_back(out);
  }
}

void netDirectory::unhold(in_addr source) {
  if (auto was = held_.find(source.s_addr); was != held_.end() && --was->second == 0) held_.erase(was);
}

void netDirectory::put(std::string key, entry e) {
  e.s.from = ipText(e.from);
  ++held_[e.from.s_addr];
  const auto it = streams_.find(key);
  if (it == streams_.end()) {
    streams_.emplace(std::move(key), std::move(e));
    return;
  }
  unhold(it->second.from);
  it->second = std::move(e);
}

netDirectory::table::iterator netDirectory::drop(table::iterator it) {
  unhold(it->second.from);
  return streams_.erase(it);
}

template <class Pred>
void netDirectory::dropIf(Pred pred) {
  for (auto it = streams_.begin(); it != streams_.end();) it = pred(it->second) ? drop(it) : std::next(it);
}

void netDirectory::addPeer(NetStream s) {
  constexpr auto kSapFresh = 10s;
  const auto now = clock_.now();
  const auto from = parseIPv4(s.addr);
  std::lock_guard lk(mu_);
  if (!started_ || !from) return;
  auto it = streams_.find(s.key);
  if (it != streams_.end() && !it->second.s.viaPeer && now - it->second.s.seen < kSapFresh) return;
  if (it == streams_.end() && streams_.size() >= kMaxDirectoryEntries && !makeRoom(now)) return;
  s.seen = now;
  std::string key = s.key;  // not `put(s.key, entry{std::move(s)...})`: the arguments' order is open
  put(std::move(key), entry{std::move(s), *from});
}

void netDirectory::dropPeersNotIn(const std::set<std::string>& hosts) {
  std::lock_guard lk(mu_);
  dropIf([&](const entry& e) { return e.s.viaPeer && !hosts.contains(e.s.peerHost); });
}

void netDirectory::expireLocked(base::Clock::time_point now) {
  if (now - heardSince_ <= kStreamLife) return;
  dropIf([&](const entry& e) { return now - e.s.seen > kStreamLife; });
  heardSince_ = now;
  for (const auto& [key, e] : streams_) heardSince_ = std::min(heardSince_, e.s.seen);
}

void netDirectory::expire() {
  std::lock_guard lk(mu_);
  expireLocked(clock_.now());
}

std::vector<NetStream> netDirectory::listLocked() const {
  const auto now = clock_.now();
  std::vector<NetStream> out;
  for (const auto& [key, e] : streams_) {
    if (now - e.s.seen > kStreamLife) continue;
    out.push_back(e.s);
    out.back().manual = e.s.viaPeer;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const NetStream& a, const NetStream& b) { return a.name < b.name; });
  return out;
}

std::vector<NetStream> netDirectory::list() const {
  std::lock_guard lk(mu_);
  return listLocked();
}

std::optional<NetStream> netDirectory::byName(std::string_view name, const playedStream& playing) {
  const auto now = clock_.now();
  // How well an entry still announced matches what the caller plays.
  const auto match = [&](const std::string& key, const NetStream& s) {
    if (now - s.seen > kStillAnnounced) return 0;
    if (!playing.from.empty() && s.from == playing.from) return key == playing.key ? 4 : 3;
    if (playing.dest.empty() || fmt::format("{}:{}", s.addr, s.port) != playing.dest) return 0;
    return s.rate == playing.rate && s.chans == playing.chans && s.bits == playing.bits ? 2 : 1;
  };
  std::lock_guard lk(mu_);
  // Bounded by the channels that ask: one name each.
  std::erase_if(asked_, [&](const auto& kv) { return now - kv.second > kAskedFor; });
  asked_.insert_or_assign(std::string(name), now);
  const NetStream* best = nullptr;
  int bestMatch = 0;
  for (const auto& [key, e] : streams_) {
    if (e.s.name != name || now - e.s.seen > kStreamLife) continue;
    const int m = match(key, e.s);
    if (!best || m > bestMatch || (m == bestMatch && e.s.seen > best->seen)) {
      best = &e.s;
      bestMatch = m;
    }
  }
  if (!best) return std::nullopt;
  NetStream out = *best;
  out.manual = out.viaPeer;
  return out;
}

netDirectory::hold netDirectory::holdEntry(std::string key) {
  std::lock_guard lk(mu_);
  ++playing_[key];
  return hold(this, std::move(key));
}

netDirectory::hold& netDirectory::hold::operator=(hold&& o) noexcept {
  if (this != &o) {
    release();
    dir_ = std::exchange(o.dir_, nullptr);
    key_ = std::move(o.key_);
  }
  return *this;
}

void netDirectory::hold::release() noexcept {
  if (!dir_) return;
  std::lock_guard lk(dir_->mu_);
  auto& playing = dir_->playing_;
  if (const auto it = playing.find(key_); it != playing.end() && --it->second == 0) playing.erase(it);
  dir_ = nullptr;
}

bool netDirectory::seenOwn(std::string_view name, base::Clock::time_point since) const {
  const auto mine = localIPs();
  std::lock_guard lk(mu_);
  if (!started_) return true;
  return std::any_of(streams_.begin(), streams_.end(), [&](const auto& kv) {
    const NetStream& s = kv.second.s;
    return s.name == name && mine.count(s.origin) && s.seen > since;
  });
}

std::size_t netDirectory::size() const {
  std::lock_guard lk(mu_);
  return streams_.size();
}

netDirectory& netDir() {
  static netDirectory d;
  return d;
}

std::vector<NetStream> NetStreams(Engine& e) {
  if (!e.netOn.load()) return {};
  netDir().ensureStarted();
  return netDir().list();
}

}  // namespace engine
