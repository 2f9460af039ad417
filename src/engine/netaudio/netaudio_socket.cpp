/*
 * Implements the UDP/IPv4 socket helpers over POSIX calls. Endpoint converts between its
 * host-order port and sockaddr_in, and UdpSocket wraps one descriptor, turning errno into a
 * base::Error that carries the strerror text. Every interface query walks getifaddrs afresh, so no
 * state is kept between calls. multicastIfaces keeps the first IPv4 address of each suitable
 * interface. multicastIface ranks those interfaces against the source address outboundIP learns by
 * connecting a throwaway socket toward the SAP group, and openConnected and openGroupReceiver
 * apply the result.
 */
#include "engine/netaudio/netaudio_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/netaudio/netaudio_proto.h"

namespace engine {

namespace {

// Reads errno when called, so it must run right after the failing system call, before anything
// else can overwrite errno.
base::Error sysError() { return base::Error{std::strerror(errno)}; }

// An IPv4 address of an interface entry, plain or IPv4-mapped.
std::optional<in_addr> v4Of(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
  if (sa->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      in_addr a{};
      // The last four bytes of an IPv4-mapped IPv6 address hold the IPv4 address, already in
      // network byte order like s_addr.
      std::memcpy(&a.s_addr, &a6->sin6_addr.s6_addr[12], 4);
      return a;
    }
  }
  return std::nullopt;
}

// Calls fn(entry) for every interface address; nothing on error.
template <class F>
void eachIfaddr(F fn) {
  ifaddrs* list = nullptr;
  // On failure no list was allocated, so there is nothing to free and fn is never called.
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next) fn(*i);
  freeifaddrs(list);
}

struct Iface {
  std::string name;
  unsigned index = 0;
  in_addr ip{};
};

// Interfaces multicast may use: up, multicast, not loopback, not a
// point-to-point tunnel, with an IPv4 address (the first one listed).
std::vector<Iface> multicastIfaces() {
  std::vector<Iface> out;
  eachIfaddr([&](const ifaddrs& i) {
    const auto flags = i.ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK) ||
        (flags & IFF_POINTOPOINT))
      return;
    const auto ip = v4Of(i.ifa_addr);
    if (!ip) return;
    // An interface is listed once per address; only its first IPv4 entry is kept, so an interface
    // with two IPv4 addresses yields one candidate and one join.
    for (const auto& o : out)
      if (o.name == i.ifa_name) return;
    out.push_back({i.ifa_name, if_nametoindex(i.ifa_name), *ip});
  });
  return out;
}

}  // namespace

sockaddr_in Endpoint::sockaddr() const noexcept {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = ip;
  // Endpoint keeps the port in host order; htons here and ntohs in from() are the only
  // conversions.
  a.sin_port = htons(port);
  return a;
}

Endpoint Endpoint::from(const sockaddr_in& a) noexcept { return {a.sin_addr, ntohs(a.sin_port)}; }

std::string Endpoint::ipText() const { return engine::ipText(ip); }

std::string Endpoint::text() const { return fmt::format("{}:{}", ipText(), port); }

std::string ipText(in_addr ip) {
  char b[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &ip, b, sizeof b);
  return b;
}

std::optional<in_addr> parseIPv4(std::string_view text) {
  // Longer text cannot be dotted IPv4, and rejecting it first bounds the copy made for the C
  // string inet_pton needs.
  if (text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return a;
}

std::optional<Endpoint> parseEndpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto ip = parseIPv4(text.substr(0, colon));
  const auto p = text.substr(colon + 1);
  int port = 0;
  const auto r = std::from_chars(p.data(), p.data() + p.size(), port);
  // The port text must be consumed whole and land in 1..65535: "5004x" stops early, while "0" and
  // "70000" parse but fall outside, so each gives nullopt.
  if (!ip || r.ec != std::errc{} || r.ptr != p.data() + p.size() || port < 1 || port > 65535)
    return std::nullopt;
  return Endpoint{*ip, static_cast<std::uint16_t>(port)};
}

base::Result<UdpSocket> UdpSocket::open() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sysError();
  return UdpSocket(fd);
}

void UdpSocket::close() noexcept {
  // fd_ is reset even when already -1, so close() may be repeated and the destructor after an
  // explicit close does nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void retireSocketFd(int fd) noexcept {
  if (fd < 0) return;
  // Replacing the descriptor does not wake a thread already waiting in
  // poll; shutting the socket down does (also an unconnected one).
  ::shutdown(fd, SHUT_RDWR);
  // dup3 atomically puts /dev/null at the same number, closing the socket but keeping the number
  // taken. Without /dev/null, the socket stays shut down but keeps its number.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup3(null, fd, O_CLOEXEC);
  ::close(null);
}

Endpoint UdpSocket::local() const noexcept {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<::sockaddr*>(&a), &n) != 0) return {};
  return Endpoint::from(a);
}

base::Result<> UdpSocket::bind(Endpoint at) {
  const auto a = at.sockaddr();
  if (::bind(fd_, reinterpret_cast<const ::sockaddr*>(&a), sizeof a) != 0) return sysError();
  return {};
}

base::Result<> UdpSocket::connect(Endpoint to) {
  const auto a = to.sockaddr();
  if (::connect(fd_, reinterpret_cast<const ::sockaddr*>(&a), sizeof a) != 0) return sysError();
  return {};
}

base::Result<> UdpSocket::send(std::span<const std::uint8_t> b) noexcept {
  // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE; a datagram leaves whole or not at all,
  // so only a negative result is a failure.
  if (::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) < 0) return sysError();
  return {};
}

base::Result<> UdpSocket::sendTo(std::span<const std::uint8_t> b, Endpoint to) noexcept {
  const auto a = to.sockaddr();
  if (::sendto(fd_, b.data(), b.size(), MSG_NOSIGNAL, reinterpret_cast<const ::sockaddr*>(&a),
               sizeof a) < 0)
    return sysError();
  return {};
}

UdpSocket::Read UdpSocket::recvFrom(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout,
                                    std::size_t& n, Endpoint& from) noexcept {
  pollfd p{fd_, POLLIN, 0};
  // Waiting in poll first lets the read use MSG_DONTWAIT, so the timeout bounds the wait and
  // recvfrom itself never blocks.
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (r == 0) return Read::Timeout;
  // An interrupted wait counts as a timeout, so callers simply loop and recheck whether to stop.
  if (r < 0) return errno == EINTR ? Read::Timeout : Read::Error;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const auto got = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT,
                              reinterpret_cast<::sockaddr*>(&a), &len);
  // EAGAIN means poll reported readiness but nothing was there; like EINTR it becomes a timeout,
  // not an error.
  if (got < 0) return errno == EAGAIN || errno == EINTR ? Read::Timeout : Read::Error;
  n = static_cast<std::size_t>(got);
  from = Endpoint::from(a);
  return Read::Data;
}

BufferSize setSocketBuffer(int fd, bool send, int bytes, std::string_view who) {
  const int opt = send ? SO_SNDBUF : SO_RCVBUF;
  (void)setsockopt(fd, SOL_SOCKET, opt, &bytes, sizeof bytes);
  int got = 0;
  socklen_t n = sizeof got;
  BufferSize b{bytes, 0};
  // The kernel reports double the usable size, so halving makes it comparable to asked. Asking 1
  // MiB under a 256 KiB cap reads back 512 KiB, giving 256 KiB granted, which is short. A failed
  // read leaves 0, which is short too.
  if (getsockopt(fd, SOL_SOCKET, opt, &got, &n) == 0) b.granted = got / 2;
  if (b.short_()) {
    fmt::print("[{}] {} buffer: asked {} bytes, the system granted {} (raise net.core.{}_max)\n",
               who, send ? "send" : "receive", b.asked, b.granted, send ? "wmem" : "rmem");
    // Flushed at once so the line appears even when stdout is a fully buffered pipe or file.
    std::fflush(stdout);
  }
  return b;
}

int joinAllIfaces(int fd, in_addr group) {
  int joined = 0;
  for (const auto& i : multicastIfaces()) {
    ip_mreqn m{};
    m.imr_multiaddr = group;
    m.imr_ifindex = static_cast<int>(i.index);
    // EADDRINUSE means the group is already joined on that interface, so a join repeated after an
    // earlier one still counts.
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 || errno == EADDRINUSE)
      ++joined;
  }
  return joined;
}

bool ifaceHasIPv4(const std::string& iface) {
  bool has = false;
  eachIfaddr([&](const ifaddrs& i) {
    if (iface == i.ifa_name && v4Of(i.ifa_addr)) has = true;
  });
  return has;
}

void enableMulticastLoop(int fd) {
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on);
}

std::set<std::string> localIPs() {
  std::set<std::string> out;
  eachIfaddr([&](const ifaddrs& i) {
    if (const auto ip = v4Of(i.ifa_addr)) out.insert(ipText(*ip));
  });
  return out;
}

std::vector<ipNet> interfaceNets() {
  std::vector<ipNet> out;
  eachIfaddr([&](const ifaddrs& i) {
    if (!(i.ifa_flags & IFF_UP)) return;
    const auto ip = v4Of(i.ifa_addr);
    const auto mask = v4Of(i.ifa_netmask);
    if (!ip || !mask) return;
    out.push_back({ip->s_addr, mask->s_addr});
    if (i.ifa_flags & IFF_POINTOPOINT) {
      if (const auto far = v4Of(i.ifa_dstaddr)) out.push_back({far->s_addr, 0xFFFFFFFFu});
    }
  });
  return out;
}

in_addr outboundIP() {
  auto s = UdpSocket::open();
  // Connecting a UDP socket sends nothing; it only makes the kernel pick a route and source
  // address, which local() then reads.
  const Endpoint sap{*parseIPv4(kSapGroup), static_cast<std::uint16_t>(kSapPort)};
  if (!s || !s->connect(sap)) return in_addr{};
  return s->local().ip;
}

unsigned multicastIface() {
  const auto all = multicastIfaces();
  if (all.empty()) return 0;
  const in_addr out = outboundIP();
  // First choice is the interface whose address the route toward the SAP group uses; next is one
  // with a sysfs device entry, which purely virtual interfaces lack.
  for (const auto& i : all)
    if (i.ip.s_addr == out.s_addr) return i.index;
  for (const auto& i : all)
    if (std::filesystem::exists("/sys/class/net/" + i.name + "/device")) return i.index;
  return all.front().index;
}

base::Result<UdpSocket> openGroupReceiver(in_addr group, std::uint16_t port) {
  auto s = UdpSocket::open();
  if (!s) return s.error();
  const int fd = s->fd();
  const int on = 1, off = 0;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  if (auto r = s->bind({group, port}); !r) return r.error();
  enableMulticastLoop(fd);
  ip_mreqn m{};
  m.imr_multiaddr = group;
  // An index of 0 leaves the interface to the kernel. errno is saved at once because joinAllIfaces
  // makes further calls, and the error text reports this first failure.
  int joined = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 ? 1 : 0;
  const int err = errno;
  joined += joinAllIfaces(fd, group);
  if (joined == 0) return base::errorf("join {}: {}", ipText(group), std::strerror(err));
  return std::move(*s);
}

base::Result<UdpSocket> openConnected(Endpoint to) {
  auto s = UdpSocket::open();
  if (!s) return s.error();
  // IN_MULTICAST expects host order, hence ntohl; only multicast destinations get the interface
  // choice, while unicast follows normal routing.
  if (IN_MULTICAST(ntohl(to.ip.s_addr))) {
    // Index 0 means no suitable interface, so the option is left unset and the kernel chooses.
    if (const unsigned idx = multicastIface()) {
      ip_mreqn m{};
      m.imr_ifindex = static_cast<int>(idx);
      (void)setsockopt(s->fd(), IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
    }
    enableMulticastLoop(s->fd());
  }
  if (auto r = s->connect(to); !r) return r.error();
  return std::move(*s);
}

bool isLocalSource(in_addr ip) noexcept {
  const std::uint32_t a = ntohl(ip.s_addr);
  // A prefix match on the top `bits` bits: with 12 bits, both values are shifted right by 20 and
  // must then be equal.
  const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16) ||
         in(0x7F000000, 8);
}

}  // namespace engine
