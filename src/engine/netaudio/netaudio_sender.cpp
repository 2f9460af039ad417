/*
 * Sends one bus as an RTP stream and announces it by SAP, with each side on its own thread. push,
 * on the audio thread, puts blocks into a FIFO and records when and how large the latest one was.
 * The send task spreads held packets evenly up to when the next block is due, and sends to the
 * connected destination or, for a direct stream, to every live subscriber. The announce task
 * repeats a SAP packet, reopens its socket when its own announcement is not heard back, and sends
 * a deletion on stop. stop signals an eventfd that the send and announce tasks wait on; the listen
 * task notices within its 1 s receive timeout.
 */
#include "engine/netaudio/netaudio_sender.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "base/assert_role.h"
#include "base/json_fields.h"
#include "engine/netaudio/netaudio_directory.h"

namespace engine {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// A push wakes the task sooner through wake_.
constexpr auto kTick = 20ms;             // the send task looks at the FIFO at least this often
constexpr std::size_t kControlBuffer = 64;

// Loops until all N bytes are filled; a failed or short getrandom call is retried.
template <std::size_t N>
std::array<std::uint8_t, N> randomBytes() {
  std::array<std::uint8_t, N> b{};
  std::size_t got = 0;
  while (got < N) {
    const auto n = getrandom(b.data() + got, N - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return b;
}

std::uint32_t be32(const std::array<std::uint8_t, 4>& b) {
  // Reads the four bytes as a big-endian number.
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

void signal(int fd) noexcept {
  const std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

const Endpoint& sapEndpoint() {
  // Built once, on first use.
  static const Endpoint e{*parseIPv4(kSapGroup), static_cast<std::uint16_t>(kSapPort)};
  return e;
}

}  // namespace

template <base::JsonValue J>
void to_json(J& j, const NetOutInfo& i) {
  j = J{{"bus", i.bus},         {"name", i.name},         {"addr", i.addr},
                             {"port", i.port},       {"packets", i.packets},   {"direct", i.direct},
                             {"receivers", i.receivers}, {"blocked", i.blocked}, {"errors", i.errors},
                             {"lastErr", i.lastErr}};
}

template <base::JsonValue J>
void from_json(const J& j, NetOutInfo& i) {
  const auto& o = base::recordObject(j);
  base::readField(o, "bus", i.bus);
  base::readField(o, "name", i.name);
  base::readField(o, "addr", i.addr);
  base::readField(o, "port", i.port);
  base::readField(o, "packets", i.packets);
  base::readField(o, "direct", i.direct);
  base::readField(o, "receivers", i.receivers);
  base::readField(o, "blocked", i.blocked);
  base::readField(o, "errors", i.errors);
  base::readField(o, "lastErr", i.lastErr);
}

// Explicit instantiations for both JSON types, because the templates are defined in this file.
template void to_json(nlohmann::json&, const NetOutInfo&);
template void to_json(nlohmann::ordered_json&, const NetOutInfo&);
template void from_json(const nlohmann::json&, NetOutInfo&);
template void from_json(const nlohmann::ordered_json&, NetOutInfo&);

// Direct senders use kDirectFrames per packet, others kMulticastFrames. The threads start in
// start(), not here.
netSender::netSender(const SenderParams& p, std::string a, int prt, bool d, UdpSocket conn)
    : name(p.name),
      addr(std::move(a)),
      port(prt),
      rate(p.rate),
      direct(d),
      frames(d ? kDirectFrames : kMulticastFrames),
      params_(p),
      doneFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      conn_(std::move(conn)) {}

netSender::~netSender() {
  stop();
  // Joined explicitly so that every thread has finished before doneFd_, which they poll, is
  // closed.
  for (auto* t : {&listener_, &sender_, &announcer_})
    if (t->joinable()) t->join();
  if (doneFd_ >= 0) ::close(doneFd_);
}

void netSender::start() {
  if (direct) listener_ = std::jthread([this] { listenSubs(); });
  sender_ = std::jthread([this] { sendLoop(); });
  announcer_ = std::jthread([this] { announceLoop(); });
}

void netSender::push(std::span<const float> block) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  fifo_.push(block);
  // A block is interleaved stereo, so frames are size/2. lastPush_ is released after lastBlock_ is
  // stored, so a reader that acquires lastPush_ sees the matching size.
  lastBlock_.store(static_cast<std::int64_t>(block.size() / 2), std::memory_order_relaxed);
  lastPush_.store(steady::now().time_since_epoch().count(), std::memory_order_release);
  wake_.notify();
}

void netSender::stop() noexcept {
  if (stopped_.exchange(true)) return;
  signal(doneFd_);
  // The port is free at once for a sender that replaces this one.
  retireSocketFd(conn_.fd());
}

// A wake event is drained so the next wait blocks again. Returns false once stopped.
bool netSender::waitUntil(steady::time_point deadline) noexcept {
  pollfd p[2] = {{doneFd_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  const auto left = std::max(deadline - steady::now(), steady::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  if (ppoll(p, 2, &ts, nullptr) > 0 && (p[1].revents & POLLIN)) wake_.take();
  return !stopped_.load();
}

void netSender::noteErr(const base::Error& e) {
  sendErr.fetch_add(1);
  std::lock_guard lk(textMu_);
  lastErr_ = e.text;
}

void netSender::sendLoop() {
  // Sequence number, timestamp and SSRC all start random.
  auto seq = static_cast<std::uint16_t>(be32(randomBytes<4>()));
  std::uint32_t ts = be32(randomBytes<4>());
  const auto ssrc = randomBytes<4>();
  std::vector<float> samples(2 * static_cast<std::size_t>(frames));
  std::vector<std::uint8_t> packet(rtpPacketSize(static_cast<std::size_t>(frames)));
  steady::time_point lastSent{};
  std::vector<Endpoint> to;
  while (!stopped_.load()) {
    // The packets held are spread evenly from the last departure to the
    // moment the next block is expected (one block length after the latest
    // one arrived): the FIFO is empty by then, whatever the device's clock.
    const steady::time_point pushed{steady::duration(lastPush_.load(std::memory_order_acquire))};
    // Only whole packets count; fewer leftover frames than a packet wait for the next push.
    const std::int64_t held = fifo_.avail() / frames;
    const auto now = steady::now();
    if (held == 0) {
      if (!waitUntil(now + kTick)) return;
      continue;
    }
    const auto window = pushed + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(
                                     static_cast<double>(lastBlock_.load(std::memory_order_relaxed)) / rate));
    // Example: a 256-frame block at 48 kHz gives a window 5.33 ms after the push. With 2 packets
    // held, the first is due halfway from the last departure. At start, lastSent is the clock's
    // epoch, so the first packet goes at once.
    const auto due = lastSent + (window - lastSent) / held;
    if (now < due) {
      if (!waitUntil(due)) return;
      continue;
    }
    lastSent = now;
    fifo_.pop(samples);
    const std::size_t n = buildRTP(seq, ts, ssrc, samples, packet);
    const std::span<const std::uint8_t> pkt(packet.data(), n);
    if (!direct) {
      if (auto r = conn_.send(pkt)) {
        sent.fetch_add(1);
      } else {
        noteErr(r.error());
      }
    } else {
      // Targets are taken afresh for every packet.
      to = targets();
      bool any = false;
      for (const auto& t : to) {
        if (auto r = conn_.sendTo(pkt, t)) {
          any = true;
        } else {
          noteErr(r.error());
        }
      }
      // Packets that reached nobody are not counted as sent.
      if (any) sent.fetch_add(1);
    }
    // seq wraps at 16 bits. ts advances by one packet's frames even when the packet reached
    // nobody.
    ++seq;
    ts += static_cast<std::uint32_t>(frames);
  }
}

void netSender::announceLoop() {
  const std::uint32_t session = be32(randomBytes<4>());
  // The SAP hash is the low 16 bits of the random session id.
  const auto hash = static_cast<std::uint16_t>(session & 0xFFFF);
  std::optional<UdpSocket> sock;
  std::string origin, sdp;
  steady::time_point builtAt{};
  // Reopens the SAP socket and rebuilds the SDP. A direct stream announces the socket's local
  // address both as origin and as stream address, and info() shows it.
  const auto open = [&] {
    sock.reset();
    auto s = openConnected(sapEndpoint());
    if (!s) return;
    sock.emplace(std::move(*s));
    origin = sock->local().ipText();
    if (direct) {
      std::lock_guard lk(textMu_);
      lanAddr_ = origin;
    }
    SdpParams p;
    p.name = name;
    p.origin = origin;
    p.addr = direct ? std::string_view(origin) : std::string_view(addr);
    p.port = port;
    p.rate = rate;
    p.sessionId = session;
    p.framesPerPacket = frames;
    p.direct = direct;
    sdp = buildSDP(p);
    builtAt = steady::now();
  };
  // A failed send drops the socket, so the next send reopens it. Only non-deletion packets are
  // kept for lastAnnouncement.
  const auto send = [&](bool deletion) {
    if (!sock) open();
    if (!sock) return;
    auto pkt = buildSAP(origin, hash, sdp, deletion);
    auto r = sock->send(pkt);
    if (!deletion) {
      std::lock_guard lk(textMu_);
      sapPkt_ = std::move(pkt);
    }
    if (!r) {
      fmt::print("[netout] announce: {}\n", r.error().text);
      std::fflush(stdout);
      sock.reset();
    }
  };
  open();
  send(false);
  auto next = steady::now() + params_.announceEvery;
  while (true) {
    pollfd p{doneFd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - steady::now());
    // Millisecond timeout, truncated; an early wake-up loops back through the check below.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) > 0 || stopped_) break;
    if (steady::now() < next) continue;
    // Adding to next, rather than to now, keeps the schedule from drifting.
    next += params_.announceEvery;
    // Once echoAfter has passed since the SDP was built, the directory must have seen this name's
    // announcement since then; with no directory, the check passes.
    if (sock && steady::now() - builtAt > params_.echoAfter) {
      if (!params_.dir || params_.dir->seenOwn(name, builtAt)) {
        blocked.store(false);
      } else {
        fmt::print("[netout] own announcement not heard — reopening\n");
        std::fflush(stdout);
        blocked.store(true);
        open();
      }
    }
    send(false);
  }
  // The deletion goes out after the loop ends on stop.
  send(true);
}

void netSender::listenSubs() {
  std::array<std::uint8_t, kControlBuffer> buf{};
  while (!stopped_.load()) {
    std::size_t n = 0;
    Endpoint from;
    switch (conn_.recvFrom(buf, 1s, n, from)) {
      case UdpSocket::Read::Data:
        // A datagram for which onDatagram returns true is answered with the current announcement,
        // if one was sent yet.
        if (subs_.onDatagram(std::span(buf.data(), n), from, steady::now())) {
          if (const auto pkt = lastAnnouncement(); !pkt.empty()) (void)conn_.sendTo(pkt, from);
        }
        break;
      case UdpSocket::Read::Timeout:
        break;
      case UdpSocket::Read::Error:
        // The pause keeps a failing socket, e.g. one retired by stop, from spinning the loop.
        if (!stopped_.load()) std::this_thread::sleep_for(20ms);
        break;
    }
  }
}

// -1 marks a stream that is not direct and keeps no subscribers.
int netSender::receivers() const { return direct ? subs_.live(steady::now()) : -1; }

std::vector<Endpoint> netSender::targets() { return subs_.targets(steady::now()); }

std::vector<std::uint8_t> netSender::lastAnnouncement() const {
  std::lock_guard lk(textMu_);
  return sapPkt_;
}

NetOutInfo netSender::info() const {
  NetOutInfo i;
  i.name = name;
  {
    std::lock_guard lk(textMu_);
    i.addr = lanAddr_.empty() ? addr : lanAddr_;
    i.lastErr = lastErr_;
  }
  i.port = port;
  i.packets = sent.load();
  i.direct = direct;
  i.receivers = receivers();
  i.blocked = blocked.load();
  i.errors = sendErr.load();
  return i;
}

base::Result<std::unique_ptr<netSender>> startNetSender(SenderParams p) {
  const auto ip = parseIPv4(p.addr);
  if (!ip) return base::errorf("netout: ungültige Adresse {}", base::quote(p.addr));
  // A port outside 1..65535 falls back to kDefaultStreamPort. A failure to set the send buffer is
  // ignored.
  const int port = p.port >= 1 && p.port <= 65535 ? p.port : kDefaultStreamPort;
  auto conn = openConnected({*ip, static_cast<std::uint16_t>(port)});
  if (!conn) return base::wrap("netout: ", conn.error());
  (void)setSocketBuffer(conn->fd(), true, kSendBufferBytes, "netout");
  std::unique_ptr<netSender> s(new netSender(p, p.addr, port, false, std::move(*conn)));
  s->start();
  return s;
}

base::Result<std::unique_ptr<netSender>> startDirectSender(SenderParams p) {
  auto conn = UdpSocket::open();
  if (!conn) return base::wrap("netout: ", conn.error());
  // If the requested port is taken, port 0 lets the system choose one, and the port actually bound
  // is read back for announcements.
  if (auto r = conn->bind({in_addr{}, static_cast<std::uint16_t>(p.port)}); !r) {
    if (auto any = conn->bind({in_addr{}, 0}); !any) return base::wrap("netout: ", any.error());
  }
  (void)setSocketBuffer(conn->fd(), true, kSendBufferBytes, "netout");
  const int port = conn->local().port;
  std::unique_ptr<netSender> s(new netSender(p, ipText(outboundIP()), port, true, std::move(*conn)));
  s->start();
  return s;
}

}  // namespace engine
