// Hosts on one side of a NetnsPair talking HTTP to a server on the other
// side, hundreds of addresses at once: what a hostile peer with many
// addresses on the LAN does, and the plain client it must not starve. One
// I/O thread living in that side drives every connection.
//
// Thread contract: construct, start behaviours and read the tally from test
// threads; the crowd's own thread does the rest.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/netns.h"

namespace testsupport {

class LanCrowd {
 public:
  using Clock = std::chrono::steady_clock;
  // Sorts an answer into the tally: its status (0: none within the wait,
  // or the connection ended first) and its head.
  using Label = std::function<std::string(int status, const std::string& head)>;
  struct Count {
    std::uint64_t n = 0;
    Clock::time_point first{};
    Clock::duration longest{};  // from connecting to the answer's head
  };

  // Talks to `server`:`port` from side `side` of `ns`, which outlives it.
  LanCrowd(const NetnsPair& ns, NetnsPair::Side side, std::string server, int port);
  ~LanCrowd();
  LanCrowd(const LanCrowd&) = delete;
  LanCrowd& operator=(const LanCrowd&) = delete;

  // Each address keeps `perAddress` connections that send an unfinished
  // request head and wait; one the server ends is opened again at once.
  void holdUnfinishedRequests(const std::vector<std::string>& from, int perAddress);

  // Each address starts `perSecond` requests a second (the addresses' first
  // ones spread over the first period), each on a connection of its own
  // ("Connection: close"), the n-th of the crowd's for `target(n)` (from 0),
  // and waits up to `wait` for the answer's head.
  void request(const std::vector<std::string>& from, double perSecond, std::function<std::string(std::uint64_t)> target,
               Label label, std::chrono::milliseconds wait = std::chrono::seconds(3));
  // As request, but `perSecond` requests a second from the crowd as a whole,
  // each from the next address in turn (from the first again after the
  // last), the first `burst` of them at once.
  void requestInTurn(const std::vector<std::string>& from, double perSecond,
                     std::function<std::string(std::uint64_t)> target, Label label,
                     std::chrono::milliseconds wait = std::chrono::seconds(3), std::uint64_t burst = 0);
  // As the waiting access-code page: `from` asks for `target` (with the
  // header lines `headers`, each ending in CRLF) and asks again as soon as an
  // answer says when (Retry-After, in seconds), until one says nothing of it.
  void askAsAPage(const std::string& from, std::string target, Label label, std::string headers = "");

  std::map<std::string, Count> tally() const;
  // Connections the held requests opened again after the server ended them.
  std::uint64_t reopened() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The usual label: "answered" for `ok`, "refused" for any other status or none.
LanCrowd::Label answeredWhen(int ok);

}  // namespace testsupport
