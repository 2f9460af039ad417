// Sender peers: computers named by the user that multicast does not reach.
// While the stream directory runs, the prober asks each of them with
// "SOVSDP1" every 5 s; a direct sender answers with its announcement, which
// becomes a directory entry addressed at the answering socket. Answers are
// taken only from the addresses that were asked.
//
// Thread contract: the peer list has its own lock, held only to copy or
// replace the list. peerLoop is the prober task (started by the directory);
// name resolution happens outside every lock.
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

#include "engine/netaudio_proto.h"
#include "engine/netaudio_socket.h"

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

// Where queries go this cycle: one target for an entry with a port, the 16
// direct-sender ports otherwise; entries that do not resolve are skipped.
std::vector<Endpoint> peerTargets(const std::vector<std::string>& peers);

// Texts that identify the listed peers: each host part and every address it
// resolves to.
std::set<std::string> peerHosts(const std::vector<std::string>& peers);

// A peer's answer as a directory entry: a SAP announcement (not a deletion)
// of a usable direct stream, addressed at the socket that answered.
std::optional<NetStream> peerAnswer(std::span<const std::uint8_t> datagram, Endpoint from);

// The process's peer list.
class peerList {
 public:
  void set(std::vector<std::string> peers);
  std::vector<std::string> get() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> peers_;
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
