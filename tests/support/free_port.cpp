/*
 * Picks a random port from 20000 to 32767 that binds for both TCP and UDP. After 1000 tries that
 * all fail, it throws.
 */
#include "support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

namespace testsupport {
namespace {

// Below the kernel's default ephemeral range and above the well-known and
// most registered service ports.
constexpr int kFirst = 20000, kLast = 32767;

bool bindable(int type, std::uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // The socket binds the wildcard address and is closed at once, so the port is only known to be
  // free at this moment; nothing reserves it.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::uint16_t freePort() {
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> pick(kFirst, kLast);
  for (int i = 0; i < 1000; ++i) {
    const auto port = static_cast<std::uint16_t>(pick(rng));
    if (bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port)) return port;
  }
  throw std::runtime_error("no free test port below the ephemeral range");
}

}  // namespace testsupport
