// HTTP helpers of the remote-control tests: a port the system chose on
// 127.0.0.1, and requests through curl, the reference client.
//
// Thread contract: test threads.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/free_port.h"

namespace testsupport {

namespace fs = std::filesystem;

// A listening socket on 127.0.0.1 with a port the system chose; closed on
// destruction (or kept, to make the port busy).
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(bool listen) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (listen) ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

struct Reply {
  int status = 0;
  std::string headers, body;
};

// One request through curl, the reference client.
inline Reply curl(const std::string& args) {
  const fs::path out = fs::temp_directory_path() / ("ctl_curl_" + std::to_string(::getpid()));
  const std::string cmd = "curl -s -g -D " + out.string() + ".h -o " + out.string() + ".b " + args;
  Reply r;
  if (std::system(cmd.c_str()) != 0) return r;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  r.headers = slurp(out.string() + ".h");
  r.body = slurp(out.string() + ".b");
  fs::remove(out.string() + ".h");
  fs::remove(out.string() + ".b");
  if (r.headers.size() > 12) r.status = std::stoi(r.headers.substr(9, 3));
  return r;
}

}  // namespace testsupport
