// Sender peers: computers named by the user that multicast does not reach.
// While the stream directory runs, the prober asks each of them with
// "SOVSDP1" every 5 s; a direct sender answers with its announcement, which
// becomes a directory entry addressed at the answering socket. Answers are
// taken only from the addresses that were asked.
//
// Their resolved addresses are also admitted as sources of subscriptions and
// queries to this computer's direct senders (engine::subscriptions), so
// peers across an overlay network (100.64.0.0/10 and the like) can listen.
//
// Thread contract: the peer list has its own lock, held only to copy or
// replace the list or its addresses. peerLoop is the prober task (started by
// the directory); name resolution happens outside every lock, and the
// prober's on a thread of its own, so stopping the prober never waits for a
// lookup.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/netaudio/netaudio_proto.h"
#include "engine/netaudio/netaudio_socket.h"

namespace engine {

class netDirectory;

inline constexpr std::chrono::seconds kProbeWindow{5};

// Entries trimmed of blanks, empty ones dropped, order kept.
std::vector<std::string> cleanPeers(const std::vector<std::string>& peers);

// "host", "host:port" or "[host]:port"; port 0 when absent or not a number.
struct peerSpec {
  std::string host;
  int port = 0;
};
peerSpec splitPeer(std::string_view entry);

// Resolves a host name or literal address to its IPv4 addresses (empty when
// it does not resolve). May take seconds.
std::vector<in_addr> resolveIPv4(const std::string& host);

// One cycle's resolution of the peers: where queries go (one target for an
// entry with a port, the 16 direct-sender ports otherwise; entries that do
// not resolve are skipped) and every IPv4 address the entries resolve to.
struct peerLookup {
  std::vector<Endpoint> targets;
  std::set<std::uint32_t> addrs;  // network byte order
};
peerLookup lookUpPeers(const std::vector<std::string>& peers);

// Texts that identify the listed peers: each host part and every address it
// resolves to.
std::set<std::string> peerHosts(const std::vector<std::string>& peers);

// A peer's answer as a directory entry: a SAP announcement (not a deletion)
// of a usable direct stream, addressed at the socket that answered.
std::optional<NetStream> peerAnswer(std::span<const std::uint8_t> datagram, Endpoint from);

// The process's peer list and the IPv4 addresses its entries resolved to
// last.
class peerList {
 public:
  void set(std::vector<std::string> peers, std::set<std::uint32_t> addrs);
  std::vector<std::string> get() const;
  // Newer addresses of the list `peers`, dropped when the list changed
  // meanwhile (a slow lookup must not bring back a removed peer).
  void refresh(const std::vector<std::string>& peers, std::set<std::uint32_t> addrs);
  // Whether `ip` is an address of a listed peer.
  bool isPeer(in_addr ip) const;
  // Whether any peer is listed.
  bool listed() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> peers_;
  std::set<std::uint32_t> addrs_;
};
peerList& netPeers();

// The prober task of a directory run: queries, collects answers for 5 s,
// expires old entries, again, until `st` is stopped.
void peerLoop(std::stop_token st, netDirectory& dir);

// The engine's operations: the list trimmed and stored, entries of peers no
// longer listed dropped from the directory; and a copy of the list.
void SetNetPeers(const std::vector<std::string>& peers);
std::vector<std::string> NetPeers();

}  // namespace engine
