/*
 * Resolves the user's peer list and probes it for direct senders. SetNetPeers trims the list and
 * stores it in the process-wide peerList, together with the IPv4 addresses its entries resolve to
 * at once, and drops directory entries of peers no longer listed. peerLoop then works in cycles:
 * it copies the list, resolves it on a detached thread through lookUpAside, and refreshes the
 * stored addresses only if the list did not change meanwhile. It then sends the query to every
 * target and turns answers from those targets into directory entries through peerAnswer, before
 * expiring old ones. The peerList lock is the only state shared with other threads.
 */
#include "engine/netaudio/netaudio_peers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/ascii.h"
#include "engine/netaudio/netaudio_directory.h"

namespace engine {

namespace {

// Wait after a cycle with nothing to ask or no socket, before resolving again.
constexpr auto kRetryWait = std::chrono::seconds(5);

// Sleeps up to `d`; false when `st` was stopped meanwhile.
bool pause(std::stop_token st, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  // The predicate never holds, so the wait ends only at the timeout or when `st` is stopped; the
  // result is therefore read from the token, not from wait_for.
  cv.wait_for(lk, st, d, [] { return false; });
  return !st.stop_requested();
}

// lookUpPeers on a thread of its own: a lookup cannot be cancelled and may
// hang for seconds (a resolver that does not answer). The caller waits for
// the result or for `st`; when stopped first it leaves at once (nullopt),
// and the thread's result is dropped whenever it comes.
std::optional<peerLookup> lookUpAside(std::stop_token st, std::vector<std::string> peers) {
  struct result {
    std::mutex m;
    std::condition_variable_any cv;
    std::optional<peerLookup> found;
  };
  // Shared between caller and thread, so a lookup that outlives a stopped caller still writes into
  // live memory.
  auto r = std::make_shared<result>();
  try {
    // The list is moved into the thread, so the caller's copy may go away before the lookup ends.
    std::thread([r, peers = std::move(peers)] {
      auto found = lookUpPeers(peers);
      std::lock_guard lk(r->m);
      r->found = std::move(found);
      r->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return peerLookup{};  // no thread to spare: nothing resolves this cycle
  }
  std::unique_lock lk(r->m);
  // The stop-aware wait returns false only when stopped before a result arrived.
  if (!r->cv.wait(lk, st, [&] { return r->found.has_value(); })) return std::nullopt;
  return std::move(r->found);
}

}  // namespace

// Example: {" a ", "", "b:5010"} gives {"a", "b:5010"}.
std::vector<std::string> cleanPeers(const std::vector<std::string>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) {
    if (auto t = base::trimAscii(p); !t.empty()) out.emplace_back(t);
  }
  return out;
}

// The whole entry stays the host with port 0 unless a port part is found. Examples:
// "[fe80::1]:5010" gives host fe80::1 and port 5010; "fe80::1" keeps the entry; "[::1]" with no
// "]:" keeps the brackets.
peerSpec splitPeer(std::string_view entry) {
  peerSpec s{std::string(entry), 0};
  std::string_view host;
  std::string_view port;
  if (entry.starts_with('[')) {
    const auto close = entry.find("]:");
    if (close == std::string_view::npos) return s;
    host = entry.substr(1, close - 1);
    port = entry.substr(close + 2);
  } else {
    const auto colon = entry.find(':');
    // More than one colon is a bare IPv6 address, not host:port.
    if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) return s;
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
  s.host = std::string(host);
  int n = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // A port that is not only digits, has trailing text or lies outside 1..65535 becomes 0, e.g.
  // "h:70000" gives host h and port 0.
  s.port = ec == std::errc() && end == port.data() + port.size() && n > 0 && n <= 65535 ? n : 0;
  return s;
}

std::vector<in_addr> resolveIPv4(const std::string& host) {
  std::vector<in_addr> out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // An empty host is not handed to the resolver; it yields no addresses.
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (const addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) out.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
  }
  freeaddrinfo(res);
  return out;
}

peerLookup lookUpPeers(const std::vector<std::string>& peers) {
  peerLookup out;
  for (const auto& entry : peers) {
    const peerSpec s = splitPeer(entry);
    const auto ips = resolveIPv4(s.host);
    if (ips.empty()) continue;
    // Every resolved address is admitted, but queries go to the first one only.
    for (const auto& ip : ips) out.addrs.insert(ip.s_addr);
    if (s.port > 0) {
      out.targets.push_back(Endpoint{ips.front(), static_cast<std::uint16_t>(s.port)});
      continue;
    }
    // No port given: probe all 16 ports from 5010 to 5025 at that address.
    for (int p = kPeerPortFirst; p <= kPeerPortLast; ++p) {
      out.targets.push_back(Endpoint{ips.front(), static_cast<std::uint16_t>(p)});
    }
  }
  return out;
}

std::set<std::string> peerHosts(const std::vector<std::string>& peers) {
  std::set<std::string> out;
  for (const auto& entry : peers) {
    const peerSpec s = splitPeer(entry);
    out.insert(s.host);
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    // Unlike resolveIPv4 no family is set, so IPv6 results are collected as text too; the host
    // text itself is inserted even when it does not resolve.
    if (getaddrinfo(s.host.c_str(), nullptr, &hints, &res) != 0) continue;
    for (const addrinfo* a = res; a; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* at = a->ai_family == AF_INET
                           ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
                           : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
      if (inet_ntop(a->ai_family, at, text, sizeof text)) out.insert(text);
    }
    freeaddrinfo(res);
  }
  return out;
}

// Deletions and non-direct descriptions are ignored: only a direct sender answers a query.
std::optional<NetStream> peerAnswer(std::span<const std::uint8_t> datagram, Endpoint from) {
  const auto sap = parseSAP(datagram);
  if (!sap || sap->deletion) return std::nullopt;
  auto s = parseSDP(sap->sdp);
  if (!s || !s->direct) return std::nullopt;
  // The sender answers from its stream socket: that is where to subscribe,
  // whatever the description says.
  s->addr = from.ipText();
  s->port = from.port;
  s->viaPeer = true;
  s->peerHost = s->addr;
  s->local = false;
  return s;
}

void peerList::set(std::vector<std::string> peers, std::set<std::uint32_t> addrs) {
  std::lock_guard lk(mu_);
  peers_ = std::move(peers);
  addrs_ = std::move(addrs);
}

// A lookup began from `peers`; if set() stored a different list meanwhile, its addresses would
// belong to a removed list and are discarded.
void peerList::refresh(const std::vector<std::string>& peers, std::set<std::uint32_t> addrs) {
  std::lock_guard lk(mu_);
  if (peers_ == peers) addrs_ = std::move(addrs);
}

bool peerList::isPeer(in_addr ip) const {
  std::lock_guard lk(mu_);
  return addrs_.contains(ip.s_addr);
}

bool peerList::listed() const {
  std::lock_guard lk(mu_);
  return !peers_.empty();
}

std::vector<std::string> peerList::get() const {
  std::lock_guard lk(mu_);
  return peers_;
}

peerList& netPeers() {
  static peerList list;
  return list;
}

void peerLoop(std::stop_token st, netDirectory& dir) {
  std::vector<std::uint8_t> buf(kSapReadBuffer);
  UdpSocket sock;
  // Switching off joins this task under the engine lock: the stop shuts the
  // socket down, which wakes a wait for answers at once.
  std::mutex sockMu;
  // The socket is assigned and closed under sockMu too, so the callback never shuts down a
  // descriptor while it is being replaced.
  const std::stop_callback wake(st, [&] {
    std::lock_guard lk(sockMu);
    if (sock.valid()) ::shutdown(sock.fd(), SHUT_RDWR);
  });
  while (!st.stop_requested()) {
    const auto peers = netPeers().get();
    // An empty list resolves to no targets without starting a thread; nullopt means stopped during
    // the lookup.
    auto found = peers.empty() ? std::optional(peerLookup{}) : lookUpAside(st, peers);
    if (!found) return;
    netPeers().refresh(peers, std::move(found->addrs));
    const auto& targets = found->targets;
    if (targets.empty()) {
      if (!pause(st, kRetryWait)) return;
      continue;
    }
    // The socket is kept across cycles and reopened only after a read error closed it.
    if (!sock.valid()) {
      auto s = UdpSocket::open();
      if (!s || !s->bind(Endpoint{})) {
        if (!pause(st, kRetryWait)) return;
        continue;
      }
      std::lock_guard lk(sockMu);
      sock = std::move(*s);
    }
    for (const auto& t : targets) {
      (void)sock.sendTo(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kSdpQuery.data()),
                                                      kSdpQuery.size()),
                        t);
    }
    // Answers for 5 s, against one absolute deadline.
    const auto until = std::chrono::steady_clock::now() + kProbeWindow;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::size_t n = 0;
      Endpoint from;
      // Slices of at most 200 ms keep the stop check and the deadline check frequent even when
      // answers keep arriving.
      const auto got = sock.recvFrom(buf, std::min(left, std::chrono::milliseconds(200)), n, from);
      if (st.stop_requested()) return;
      if (got == UdpSocket::Read::Timeout) continue;
      // A read error ends this window early; the socket is closed and the next cycle opens a new
      // one.
      if (got == UdpSocket::Read::Error) {
        std::lock_guard lk(sockMu);
        sock.close();
        break;
      }
      // Only the sockets that were asked may answer.
      if (std::find(targets.begin(), targets.end(), from) == targets.end()) continue;
      if (auto s = peerAnswer(std::span<const std::uint8_t>(buf.data(), n), from)) dir.addPeer(std::move(*s));
    }
    if (st.stop_requested()) return;
    // Expiry runs after each full answer window, not per answer.
    dir.expire();
  }
}

void SetNetPeers(const std::vector<std::string>& peers) {
  auto list = cleanPeers(peers);
  const auto hosts = peerHosts(list);
  std::set<std::uint32_t> addrs;
  for (const auto& h : hosts) {
    // Only hosts written as IPv4 literals, or IPv4 texts they resolved to, become admitted
    // addresses here; peerLoop later replaces them with its own lookup.
    if (const auto ip = parseIPv4(h)) addrs.insert(ip->s_addr);
  }
  netPeers().set(std::move(list), std::move(addrs));
  netDir().dropPeersNotIn(hosts);
}

std::vector<std::string> NetPeers() { return netPeers().get(); }

}  // namespace engine
