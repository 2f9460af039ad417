/*
 * Opens a TCP connection from a chosen loopback address to a local port, so a test can write
 * arbitrary bytes and read what comes back. The constructor binds and connects, and send() pushes
 * bytes. status() and closed() loop over readSome(), which appends to in_ until the peer ends the
 * connection. The shared ended_ flag turns a failed connect into an immediate empty answer.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

RawHttp::RawHttp(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding `local` with its zeroed port lets the kernel pick the source port. Any failure here
  // marks the connection ended, so later calls return at once.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    ended_ = true;
}

RawHttp::~RawHttp() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawHttp::send(std::string_view bytes) {
  while (!bytes.empty() && !ended_) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return bytes.empty();
}

bool RawHttp::readSome(std::chrono::milliseconds wait) {
  if (ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  // A poll timeout or poll failure counts as "still open, nothing yet". Only recv returning 0 or
  // an error ends the connection.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buf[16384];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  in_.append(buf, static_cast<std::size_t>(n));
  return true;
}

int RawHttp::status(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (in_.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) break;
  }
  // For example, "HTTP/1.1 404 Not Found" gives substr(9, 3) = "404". Twelve bytes is the shortest
  // start that holds a three-digit code.
  if (in_.size() < 12 || !in_.starts_with("HTTP/1.1 ")) return 0;
  return std::atoi(in_.substr(9, 3).c_str());
}

bool RawHttp::closed(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!ended_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    readSome(left);
  }
  return true;
}

int rawGet(int port, std::string_view target, const std::string& from) {
  RawHttp c(port, from);
  c.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return c.status();
}

}  // namespace testsupport
