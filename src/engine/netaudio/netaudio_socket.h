// UDP/IPv4 sockets of network audio and the multicast rules they follow on
// Linux: receivers bind to the group address with IP_MULTICAST_ALL cleared
// (otherwise every socket on the port hears every group joined anywhere in
// the process), groups are joined per interface, senders pick their outgoing
// interface (IP_MULTICAST_IF) instead of leaving it to whatever holds the
// default route (a VPN or a container bridge), and socket buffer sizes are
// read back because the kernel quietly caps what is asked for.
//
// Thread contract: free functions and a move-only owner of one descriptor;
// any control or network task may use them. None of them is for audio
// threads (they make system calls that may block or allocate).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace engine {

// One IPv4 UDP endpoint.
struct Endpoint {
  in_addr ip{};
  std::uint16_t port = 0;

  sockaddr_in sockaddr() const noexcept;
  static Endpoint from(const sockaddr_in& a) noexcept;
  std::string ipText() const;
  std::string text() const;  // "a.b.c.d:port"
  bool operator==(const Endpoint& o) const noexcept {
    return ip.s_addr == o.ip.s_addr && port == o.port;
  }
};

// Dotted IPv4 text only (no names, no IPv6); nullopt otherwise.
std::optional<in_addr> parseIPv4(std::string_view text);
// "a.b.c.d:port" with a port 1..65535.
std::optional<Endpoint> parseEndpoint(std::string_view text);
std::string ipText(in_addr ip);

// Owner of one UDP socket descriptor; closes it on destruction.
class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) noexcept : fd_(fd) {}
  ~UdpSocket() { close(); }
  UdpSocket(UdpSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // A fresh IPv4 UDP socket (close-on-exec).
  static base::Result<UdpSocket> open();

  int fd() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void close() noexcept;

  // Local address (0.0.0.0:0 when it cannot be read).
  Endpoint local() const noexcept;

  base::Result<> bind(Endpoint at);
  base::Result<> connect(Endpoint to);
  // Sends on a connected socket, or to `to`. The error text is the system's.
  base::Result<> send(std::span<const std::uint8_t> b) noexcept;
  base::Result<> sendTo(std::span<const std::uint8_t> b, Endpoint to) noexcept;

  enum class Read { Data, Timeout, Error };
  // Waits at most `timeout` for one datagram; `n` and `from` are set on Data.
  Read recvFrom(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout, std::size_t& n,
                Endpoint& from) noexcept;

 private:
  int fd_ = -1;
};

// Closes socket `fd` at once (its port is free again, a task waiting to read
// it wakes) while keeping the descriptor number taken, pointing at
// /dev/null, until its owner closes it: tasks still using the number fail
// instead of reaching a socket opened meanwhile.
void retireSocketFd(int fd) noexcept;

// A socket buffer size as the kernel granted it: Linux doubles the value
// asked for (bookkeeping) and caps it at net.core.{w,r}mem_max.
struct BufferSize {
  int asked = 0;
  int granted = 0;  // usable bytes, comparable to `asked`
  bool short_() const noexcept { return granted < asked; }
};
// Sets SO_SNDBUF (send) or SO_RCVBUF and reads the result back. When the
// kernel granted less, one line "[<who>] <send|receive> buffer: asked N
// bytes, the system granted M (raise net.core.<wmem|rmem>_max)" goes to
// standard output.
BufferSize setSocketBuffer(int fd, bool send, int bytes, std::string_view who);

// ---- multicast helpers ----------------------------------------------------

// Joins `group` on every interface that is up, multicast-capable, not a
// loopback and has an IPv4 address. Errors are ignored (one bad interface
// does not keep the others out; joining twice fails quietly). Returns the
// number of interfaces on which the group is now joined.
int joinAllIfaces(int fd, in_addr group);
// The interface has an IPv4 address (an IPv4-mapped IPv6 form counts).
bool ifaceHasIPv4(const std::string& iface);
// IP_MULTICAST_LOOP on: this computer hears the multicast it sends.
void enableMulticastLoop(int fd);
// Every IPv4 address of this host as text (IPv4-mapped IPv6 counts).
std::set<std::string> localIPs();
// One IPv4 network: an address and its mask, network byte order.
struct ipNet {
  std::uint32_t addr = 0;
  std::uint32_t mask = 0;
  bool contains(in_addr ip) const noexcept { return ((ip.s_addr ^ addr) & mask) == 0; }
};
// The networks this host is directly connected to: the address and prefix of
// every interface that is up, and the far end of each point-to-point link.
std::vector<ipNet> interfaceNets();
// The local address used to reach the SAP group; 0.0.0.0 when there is no
// route.
in_addr outboundIP();
// Index of the interface multicast is sent on: the one that carries the
// route to the SAP group when it is a real multicast interface (up,
// multicast, not loopback, not a point-to-point tunnel), else the first such
// interface backed by a device, else the first such interface at all; 0 when
// there is none (the system's choice then).
unsigned multicastIface();

// A socket that hears `group`:`port` only: address reuse, bound to the group
// address, IP_MULTICAST_ALL off, multicast loopback on, joined on the
// default interface and on every suitable interface. Fails when it cannot be
// bound or no join succeeded.
base::Result<UdpSocket> openGroupReceiver(in_addr group, std::uint16_t port);
// A socket connected to `to`; for a multicast destination the outgoing
// interface is multicastIface() and multicast loopback is on.
base::Result<UdpSocket> openConnected(Endpoint to);

// The address ranges a mixer answers control datagrams from (when the
// source is also on one of its networks, engine::subscriptions): private
// (10/8, 172.16/12, 192.168/16), link-local (169.254/16) and loopback
// (127/8). Others could only reach it across a router, where a spoofed
// subscription would turn the sender into a traffic reflector.
bool isLocalSource(in_addr ip) noexcept;

}  // namespace engine
