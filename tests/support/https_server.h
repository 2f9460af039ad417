// A local HTTPS server with a certificate of a test CA, for download tests:
// files put into root() are served; see https_server.py for the extra
// addresses (/status/<code>, /redirect?to=, /agent, /slow). The CA is made with
// openssl once per test program; pass caFile() as the client's CA bundle.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace testsupport {

class HttpsServer {
 public:
  HttpsServer();  // fails the current test (ADD_FAILURE) when it cannot start
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool running() const { return port_ != 0; }
  // "https://localhost:<port>" + path (path begins with "/").
  std::string url(std::string_view path) const;
  const std::string& root() const { return root_; }
  static const std::string& caFile();
  // Writes a file under root() (folders created).
  void put(const std::string& name, std::string_view content) const;

 private:
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
