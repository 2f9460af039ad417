/*
 * Runs a one-socket UDP relay on its own thread. start parses the addresses and binds, the
 * constructor reads back the bound port and launches run, and the destructor stops and joins that
 * thread before it closes the socket. run alternates between waiting up to 20 ms for a datagram
 * and sending every queued copy whose due time has passed, so all sends happen on the relay
 * thread. Fault draws come from a generator seeded from RelayFaults and taken in packet order, and
 * every counter in stats_ changes under mu_, so stats() can be read from the test thread.
 */
#include "support/udp_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace testsupport {

namespace {

// The RTP version is the top two bits of byte 0, and 12 bytes is the fixed RTP header, so shorter
// datagrams never count as RTP and are never harmed.
bool isRtp(const std::vector<std::uint8_t>& b) { return b.size() >= 12 && (b[0] >> 6) == 2; }
// Reads the big-endian sequence number from bytes 2 and 3 (0x01 0x02 gives 258); callers check
// isRtp first, so both bytes exist.
std::uint16_t seqOf(const std::vector<std::uint8_t>& b) {
  return static_cast<std::uint16_t>(b[2] << 8 | b[3]);
}
// Compares only address and port, both still in network byte order, so the address family and
// padding bytes play no part.
bool same(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

std::unique_ptr<UdpRelay> UdpRelay::start(const std::string& listenIp, std::uint16_t listenPort,
                                          const std::string& toIp, std::uint16_t toPort,
                                          RelayFaults faults) {
  sockaddr_in at{}, to{};
  at.sin_family = to.sin_family = AF_INET;
  at.sin_port = htons(listenPort);
  to.sin_port = htons(toPort);
  if (inet_pton(AF_INET, listenIp.c_str(), &at.sin_addr) != 1 ||
      inet_pton(AF_INET, toIp.c_str(), &to.sin_addr) != 1) {
    // inet_pton takes only numeric IPv4 text, so a host name or malformed address ends here.
    return nullptr;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Asks for a 4 MiB (4 << 20) receive buffer, so bursts can wait in the kernel while the relay
  // thread sorts its queue or sends.
  const int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::unique_ptr<UdpRelay>(new UdpRelay(fd, to, faults));
}

UdpRelay::UdpRelay(int fd, sockaddr_in to, RelayFaults f) : fd_(fd), to_(to), faults_(f) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  // getsockname gives the port actually bound, which differs from the requested one when
  // listenPort was 0.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
  port_ = ntohs(a.sin_port);
  // The thread starts last, after fd_, to_, faults_ and port_ are set, because run reads them.
  task_ = std::jthread([this](std::stop_token st) { run(st); });
}

UdpRelay::~UdpRelay() {
  // run checks the stop token once per loop and each poll waits at most 20 ms, so the join returns
  // quickly; the socket is closed only after the join, so run never polls a closed descriptor.
  task_.request_stop();
  if (task_.joinable()) task_.join();
  close(fd_);
}

RelayStats UdpRelay::stats() const {
  std::lock_guard lk(mu_);
  return stats_;
}

void UdpRelay::run(std::stop_token st) {
  using clock = std::chrono::steady_clock;
  // Draws happen only for harmed packets, in arrival order, so the same packet sequence and seed
  // give the same drops, duplicates and delays.
  std::mt19937 rng(faults_.seed);
  std::uniform_real_distribution<double> coin(0, 1);
  // Delays are whole microseconds from 0 to jitter inclusive; with zero jitter every copy is due
  // when it arrives.
  std::uniform_int_distribution<std::int64_t> delay(0, faults_.jitter.count());
  std::vector<Queued> queue;  // kept sorted by due time
  std::vector<std::uint8_t> buf(65536);
  std::optional<sockaddr_in> client;
  std::int64_t rtpSeen = 0;
  std::int64_t order = 0;
  std::optional<std::uint16_t> highest;
  while (!st.stop_requested()) {
    const auto now = clock::now();
    int waitMs = 20;
    if (!queue.empty()) {
      // poll wakes by the earliest due time, clamped to 0..20 ms; for example, a front copy due in
      // 7.2 ms gives a ceiling of 8 ms.
      waitMs = static_cast<int>(std::clamp<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - now).count(), 0, 20));
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) == 1) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const auto got = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (got >= 0) {
        std::vector<std::uint8_t> b(buf.begin(), buf.begin() + got);
        const bool fromPeer = same(from, to_);
        // Any sender other than the peer becomes the address that the peer's datagrams go back to.
        if (!fromPeer) client = from;
        // Peer datagrams that arrive before any client is known are dropped without being counted
        // as received.
        if (fromPeer && !client) continue;
        const sockaddr_in dest = fromPeer ? *client : to_;
        std::lock_guard lk(mu_);
        ++stats_.received;
        int copies = 1;
        // With cleanStart 20 and faulty 5, RTP packets 21 to 25 may be harmed; rtpSeen is
        // incremented only for RTP because the && stops at isRtp.
        const bool harm = isRtp(b) && ++rtpSeen > faults_.cleanStart &&
                          rtpSeen - faults_.cleanStart <= faults_.faulty;
        if (harm && coin(rng) < faults_.loss) {
          ++stats_.dropped;
          copies = 0;
        } else if (harm && coin(rng) < faults_.duplicate) {
          ++stats_.duplicated;
          copies = 2;
        }
        const auto arrived = clock::now();
        for (int c = 0; c < copies; ++c) {
          // Each copy draws its own delay, so the two copies of a duplicate can arrive in either
          // order.
          const auto due = arrived + std::chrono::microseconds(harm ? delay(rng) : 0);
          // Copies overtaken too often go now, with the new one.
          for (auto& q : queue) {
            // order - q.order is the number of copies queued after q; once that reaches
            // kMaxOvertake, q's due time is pulled back to now, which bounds how far it can be
            // overtaken.
            if (order - q.order >= UdpRelay::kMaxOvertake) q.due = std::min(q.due, arrived);
          }
          // Pulling due times back can break the sort; the stable sort keeps earlier-queued copies
          // first among equal due times.
          std::stable_sort(queue.begin(), queue.end(), [](const Queued& x, const Queued& y) { return x.due < y.due; });
          // upper_bound puts the new copy after every copy with the same due time, so ties leave
          // in queue order.
          const auto at = std::upper_bound(queue.begin(), queue.end(), due,
                                           [](auto d, const Queued& q) { return d < q.due; });
          queue.insert(at, Queued{due, dest, b, order++});
          ++stats_.queued;
        }
      }
    }
    const auto sendNow = clock::now();
    while (!queue.empty() && queue.front().due <= sendNow) {
      const Queued& q = queue.front();
      // A failed sendto is not checked; the copy still counts as forwarded.
      sendto(fd_, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&q.dest), sizeof q.dest);
      std::lock_guard lk(mu_);
      ++stats_.forwarded;
      --stats_.queued;
      if (isRtp(q.bytes)) {
        const std::uint16_t s = seqOf(q.bytes);
        // The int16 difference handles wraparound: with highest 65534, s = 2 gives +4 and becomes
        // the new highest, while s = 65530 gives -4 and counts as reordered.
        if (highest && static_cast<std::int16_t>(s - *highest) < 0) ++stats_.reordered;
        if (!highest || static_cast<std::int16_t>(s - *highest) > 0) highest = s;
      }
      // q refers to the front element, so it is erased only after its last use.
      queue.erase(queue.begin());
    }
  }
}

}  // namespace testsupport
