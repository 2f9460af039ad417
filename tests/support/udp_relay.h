// A user-space UDP relay that puts network faults between two test peers
// (the kernel here has no netem): loss, duplication and delay jitter (which
// reorders), drawn from a seeded generator so every run is the same.
//
// The relay has one socket. Datagrams from the fixed peer `to` go back to
// the last other address that sent something; every other datagram goes to
// `to`. So a multicast or unicast sender can send through it to a receiver,
// and a direct receiver can subscribe through it to a sender. Faults apply
// only to RTP packets (version 2, at least 12 bytes), never to the short
// control datagrams, and only to the `faulty` RTP packets that follow the
// first `cleanStart` (a receiver's sequence validation needs a clean start
// to lock on; a clean end lets every hole be settled). Which packets are
// harmed, and how, depends only on their order, never on timing; a copy is
// delayed by time, but never overtaken by more than kMaxOvertake later
// copies, however the threads were scheduled.
//
// The socket lives in the network namespace of the thread that calls start.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct RelayFaults {
  double loss = 0;       // probability a packet is dropped
  double duplicate = 0;  // probability a packet is sent twice
  std::chrono::microseconds jitter{0};  // each copy is delayed 0..jitter
  std::uint32_t seed = 1;
  int cleanStart = 20;
  std::int64_t faulty = std::numeric_limits<std::int64_t>::max();
};

struct RelayStats {
  std::int64_t received = 0;
  std::int64_t forwarded = 0;   // copies sent, duplicates included
  std::int64_t dropped = 0;
  std::int64_t duplicated = 0;
  std::int64_t reordered = 0;   // RTP copies sent after a higher sequence
  std::int64_t queued = 0;      // copies waiting for their time
};

class UdpRelay {
 public:
  // Listens on `listenIp`:`listenPort` (0: any free port) and relays to
  // `toIp`:`toPort`. nullptr when the socket cannot be bound.
  static std::unique_ptr<UdpRelay> start(const std::string& listenIp, std::uint16_t listenPort,
                                         const std::string& toIp, std::uint16_t toPort,
                                         RelayFaults faults);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  static constexpr int kMaxOvertake = 64;

  std::uint16_t port() const { return port_; }
  RelayStats stats() const;

 private:
  UdpRelay(int fd, sockaddr_in to, RelayFaults f);
  void run(std::stop_token st);

  struct Queued {
    std::chrono::steady_clock::time_point due;
    sockaddr_in dest;
    std::vector<std::uint8_t> bytes;
    std::int64_t order;  // copies queued before this one
  };

  int fd_;
  std::uint16_t port_ = 0;
  sockaddr_in to_;
  RelayFaults faults_;
  mutable std::mutex mu_;
  RelayStats stats_;  // mu_
  std::jthread task_;
};

}  // namespace testsupport
