/*
 * Lists interface addresses through getifaddrs, formats each with inet_ntop and orders them by
 * interface index. The list serves both the LAN addresses shown to the user and, alongside
 * loopback names and the host name, the test whether a Host header names this machine.
 */
#include "app/control/control_hosts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/ascii.h"

namespace app {

namespace {

struct Addr {
  unsigned index;
  std::string text;
};

// Every address of every interface; `lan` keeps only what lanIPv4s lists.
std::vector<Addr> interfaceAddresses(bool lan) {
  std::vector<Addr> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    if (lan && (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK))) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    bool isV4 = false;
    if (a->ifa_addr->sa_family == AF_INET) {
      v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
      isV4 = true;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      // An IPv4-mapped IPv6 address is handled as the IPv4 address in its last four bytes.
      if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], 4);
        isV4 = true;
      } else if (!lan) {
        inet_ntop(AF_INET6, &v6, buf, sizeof buf);
      }
    }
    if (isV4) {
      const std::uint32_t h = ntohl(v4.s_addr);
      if (lan && (h >> 16) == ((169u << 8) | 254u)) continue;
      inet_ntop(AF_INET, &v4, buf, sizeof buf);
    }
    if (buf[0] != '\0') out.push_back({if_nametoindex(a->ifa_name), buf});
  }
  freeifaddrs(list);
  // Stable, so one interface's addresses keep getifaddrs' order; a name with no index (0) sorts
  // first.
  std::stable_sort(out.begin(), out.end(), [](const Addr& x, const Addr& y) { return x.index < y.index; });
  return out;
}

// The host part of a Host header: "[::1]:8775" → "::1", "a.b:80" → "a.b".
std::string_view hostPart(std::string_view h) {
  if (h.starts_with('[')) {
    const auto end = h.find(']');
    return end == std::string_view::npos ? std::string_view() : h.substr(1, end - 1);
  }
  const auto colon = h.find(':');
  // Only a single colon is taken as a port separator; a bare IPv6 host such as "::1" has several
  // and is kept whole.
  if (colon != std::string_view::npos && h.find(':', colon + 1) == std::string_view::npos) h = h.substr(0, colon);
  if (h.ends_with('.')) h.remove_suffix(1);
  return h;
}

}  // namespace

std::vector<std::string> lanIPv4s() {
  std::vector<std::string> out;
  for (auto& a : interfaceAddresses(true)) out.push_back(std::move(a.text));
  return out;
}

bool isThisMachine(std::string_view hostHeader, bool allInterfaces) {
  const std::string host = base::asciiLower(hostPart(hostHeader));
  if (host.empty()) return false;
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  if (!allInterfaces) return false;
  char name[256] = {};
  // Leaving the last byte zero keeps the name terminated even if gethostname truncates it.
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    const std::string own = base::asciiLower(name);
    if (host == own || host == own + ".local") return true;
  }
  for (const auto& a : interfaceAddresses(false))
    if (a.text == host) return true;
  return false;
}

}  // namespace app
