// A client that sends a peer's raw bytes to a server on loopback, from any
// loopback address (127.0.0.0/8 all reach the loopback interface), and reads
// what comes back: for requests a well-behaved client library would never
// send.
//
// Thread contract: one test thread per client.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace testsupport {

class RawHttp {
 public:
  // Connects to 127.0.0.1:port from `from`. A refused or at once closed
  // connection shows in status() and closed().
  RawHttp(int port, const std::string& from = "127.0.0.1");
  ~RawHttp();
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;

  // Sends all of `bytes`; false when the server has closed meanwhile.
  bool send(std::string_view bytes);
  // Reads until one whole answer head is in, the server closes, or `wait`
  // passes; the answer's status code (0 when none came).
  int status(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // What has been read so far.
  const std::string& received() const { return in_; }
  // True when the server closes the connection within `wait`.
  bool closed(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  // Reads what comes within `wait`; false once the connection has ended.
  bool readSome(std::chrono::milliseconds wait);

  int fd_ = -1;
  bool ended_ = false;
  std::string in_;
};

// One whole GET from `from`, answered or not: the status, 0 when refused.
int rawGet(int port, std::string_view target, const std::string& from = "127.0.0.1");

}  // namespace testsupport
