// Whole requests from a peer reach the real HTTP server over loopback:
// chunked bodies, trailers of any length, bodies where none is taken. None
// may end the program (an exception escaping an I/O thread would) or leave
// the server unable to answer the next request.
#include "base/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

base::http::Server& server() {
  static std::unique_ptr<base::http::Server> s = [] {
    base::http::Server::Options o;
    o.bodyLimit = 0;  // as the listening server: no route takes a body
    o.headerDeadline = std::chrono::seconds(2);
    auto r = base::http::Server::Start(o, [](std::shared_ptr<base::http::Exchange> ex) {
      ex->Respond(base::http::textResponse(base::http::Status::ok, "ok"));
    });
    if (!r) std::abort();
    return std::move(*r);
  }();
  return *s;
}

// Sends `bytes`, ends the sending side and reads until the server closes.
std::string exchange(std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) std::abort();
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server().port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  // The server may answer and close before all is sent: a failed send is fine.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks a header put before the rest, so most inputs reach
  // the body: none, a chunked body, a body with a length, or a chunked body
  // whose trailer is the rest repeated past the 64 KiB a field may hold.
  static constexpr std::string_view kChunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  static constexpr std::string_view kHeads[] = {
      "", kChunked, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", kChunked};
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string req(kHeads[data[0] % 4]);
  if (data[0] % 4 == 3) {
    req += "0\r\nX: ";
    while (!rest.empty() && req.size() < 70000) req += rest;
    req += "\r\n\r\n";
  } else {
    req += rest;
  }
  (void)exchange(req);
  // The server still answers (a crash ends the fuzzer by itself; this looks
  // for a server left wedged, now and then to keep the runs quick).
  static unsigned inputs = 0;
  if (++inputs % 64 != 0) return 0;
  if (exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("\r\n\r\nok") == std::string::npos)
    std::abort();
  return 0;
}
