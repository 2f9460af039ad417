/*
 * Runs one outgoing stream on up to three tasks. The render thread pushes blocks into a FIFO and
 * wakes the send task, which paces RTP packets by the sample rate and sends them to the connected
 * address or, for a direct stream, to each live subscriber. The announce task repeats a SAP
 * announcement and reopens its socket when its own announcement is not heard back. A direct
 * stream's listener task takes subscribe, bye and query datagrams. stop signals a done eventfd
 * that is never drained, so every later wait on it returns at once.
 */
#include "engine/netaudio_sender.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "base/json_fields.h"
#include "engine/netaudio_directory.h"

namespace engine {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Upper bound on a wait while the FIFO holds less than a packet, so a wake-up that does not arrive
// delays sending by at most this much.
constexpr auto kTick = 20ms;             // the send task looks at the FIFO at least this often
constexpr int kMaxRateSources = 256;     // sources tracked by the control rate limit
// Control datagrams are read into a buffer of this many bytes.
constexpr std::size_t kControlBuffer = 64;

// Loops because getrandom may return fewer bytes than asked or fail; either way it is called again
// for the rest.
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

// Big-endian: {0x01, 0x02, 0x03, 0x04} gives 0x01020304.
std::uint32_t be32(const std::array<std::uint8_t, 4>& b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// One read returns and resets the eventfd counter, so it clears any number of signals at once.
void drain(int fd) noexcept {
  std::uint64_t v = 0;
  (void)!::read(fd, &v, sizeof v);
}

void signal(int fd) noexcept {
  const std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

const Endpoint& sapEndpoint() {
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

template void to_json(nlohmann::json&, const NetOutInfo&);
template void to_json(nlohmann::ordered_json&, const NetOutInfo&);
template void from_json(const nlohmann::json&, NetOutInfo&);
template void from_json(const nlohmann::ordered_json&, NetOutInfo&);

// frames is the packet size, chosen by direct and fixed for the sender's life.
netSender::netSender(const SenderParams& p, std::string a, int prt, bool d, UdpSocket conn)
    : name(p.name),
      addr(std::move(a)),
      port(prt),
      rate(p.rate),
      direct(d),
      frames(d ? kDirectFrames : kMulticastFrames),
      params_(p),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      doneFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      conn_(std::move(conn)) {}

// All tasks are joined before the eventfds they poll are closed; stop first makes each loop end.
netSender::~netSender() {
  stop();
  for (auto* t : {&listener_, &sender_, &announcer_})
    if (t->joinable()) t->join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (doneFd_ >= 0) ::close(doneFd_);
}

void netSender::start() {
  // Only a direct stream takes control datagrams, so only it gets a listener.
  if (direct) listener_ = std::jthread([this] { listenSubs(); });
  sender_ = std::jthread([this] { sendLoop(); });
  announcer_ = std::jthread([this] { announceLoop(); });
}

// Render thread: lastBlock_ holds the block's frame count (two samples per frame), and the eventfd
// is written only when no wake-up is pending, so many pushes before the send task runs cost one
// write.
void netSender::push(std::span<const float> block) noexcept {
  fifo_.push(block);
  lastBlock_.store(static_cast<std::int64_t>(block.size() / 2), std::memory_order_relaxed);
  if (!pending_.exchange(true, std::memory_order_acq_rel)) signal(wakeFd_);
}

void netSender::stop() noexcept {
  // Runs once; the listener sees stopped_ at the latest when its one-second receive timeout ends.
  if (stopped_.exchange(true)) return;
  signal(doneFd_);
  // The port is free at once for a sender that replaces this one.
  retireSocketFd(conn_.fd());
}

// Returns on the deadline, a stop or a wake-up; a wake-up clears pending_ and drains the eventfd
// so the next push signals again. False once stopped, which ends sendLoop.
bool netSender::waitUntil(steady::time_point deadline) noexcept {
  pollfd p[2] = {{doneFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  // A deadline already past polls with a zero timeout.
  const auto left = std::max(deadline - steady::now(), steady::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  if (ppoll(p, 2, &ts, nullptr) > 0 && (p[1].revents & POLLIN)) {
    pending_.store(false);
    drain(wakeFd_);
  }
  return !stopped_.load();
}

void netSender::noteErr(const base::Error& e) {
  sendErr.fetch_add(1);
  std::lock_guard lk(textMu_);
  lastErr_ = e.text;
}

void netSender::sendLoop() {
  // Sequence number, timestamp and source id start at random values.
  auto seq = static_cast<std::uint16_t>(be32(randomBytes<4>()));
  std::uint32_t ts = be32(randomBytes<4>());
  const auto ssrc = randomBytes<4>();
  std::vector<float> samples(2 * static_cast<std::size_t>(frames));
  std::vector<std::uint8_t> packet(rtpPacketSize(static_cast<std::size_t>(frames)));
  // Time one packet covers, e.g. 240 frames at 48000 Hz give 5 ms.
  const auto interval = std::chrono::duration_cast<steady::duration>(
      std::chrono::duration<double>(static_cast<double>(frames) / rate));
  steady::time_point due{};
  std::vector<Endpoint> to;
  while (!stopped_.load()) {
    const auto now = steady::now();
    if (fifo_.avail() < frames) {
      if (!waitUntil(now + kTick)) return;
      continue;
    }
    // A late or idle schedule starts afresh one packet ahead, so every
    // packet of a period is in the FIFO by the time it is due.
    if (now > due + interval) due = now + interval;
    // Catch-up: with a last block of 512 frames and packets of 128, the FIFO holding 512 + 4 × 128
    // = 1024 frames or more sends packets without waiting for their due time.
    const bool behind = fifo_.avail() >= lastBlock_.load(std::memory_order_relaxed) + 4 * frames;
    if (now < due && !behind) {
      if (!waitUntil(due)) return;
      continue;
    }
    fifo_.pop(samples);
    // Advances from the schedule rather than from now, so waiting errors do not add up.
    due += interval;
    const std::size_t n = buildRTP(seq, ts, ssrc, samples, packet);
    const std::span<const std::uint8_t> pkt(packet.data(), n);
    if (!direct) {
      if (auto r = conn_.send(pkt)) {
        sent.fetch_add(1);
      } else {
        noteErr(r.error());
      }
    } else {
      // Fetched per packet, so subscribers that join or expire take effect on the next packet.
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
    // seq wraps at 16 bits, ts at 32 bits, and ts counts frames.
    ++seq;
    ts += static_cast<std::uint32_t>(frames);
  }
}

void netSender::announceLoop() {
  // One session id per sender; its low 16 bits are the SAP hash, e.g. 0x1234ABCD gives 0xABCD.
  const std::uint32_t session = be32(randomBytes<4>());
  const auto hash = static_cast<std::uint16_t>(session & 0xFFFF);
  std::optional<UdpSocket> sock;
  std::string origin, sdp;
  steady::time_point builtAt{};
  // origin is the local address of the socket connected to the SAP group; a direct stream also
  // announces it as its stream address and info reports it.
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
  // A regular announcement is kept for answering queries; a failed send drops the socket so the
  // next send reopens it.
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
    // Ends on the done signal or a stop; a return before the due time just waits again.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) > 0 || stopped_) break;
    if (steady::now() < next) continue;
    next += params_.announceEvery;
    // Once echoAfter has passed since the SDP was built, the directory must have heard this name
    // since then; if not, the sender is marked blocked and reopened, which resets builtAt and
    // grants the new socket another echoAfter. Without a directory it is never blocked.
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
  // A deletion tells listeners the stream has ended.
  send(true);
}

// When the table is full, sources whose window began over 2 s ago are dropped; if it is still
// full, a new source is refused while known ones keep counting. Each source gets kControlPerSecond
// datagrams per one-second window opened by its first datagram.
bool netSender::allowSource(in_addr ip, steady::time_point now) {
  if (!isLocalSource(ip)) return false;
  if (rates_.size() >= kMaxRateSources) {
    std::erase_if(rates_, [&](const auto& kv) { return now - kv.second.windowStart > 2s; });
    if (rates_.size() >= kMaxRateSources && !rates_.count(ip.s_addr)) return false;
  }
  auto& r = rates_[ip.s_addr];
  if (now - r.windowStart >= 1s) {
    r.windowStart = now;
    r.count = 0;
  }
  return ++r.count <= kControlPerSecond;
}

// Called only on the listener task, so rates_ has no lock.
void netSender::onControl(std::span<const std::uint8_t> d, Endpoint from) {
  const Control c = parseControl(d);
  // Unrecognised datagrams are dropped before they count against their source.
  if (c == Control::None) return;
  const auto now = steady::now();
  if (!allowSource(from.ip, now)) return;
  if (c == Control::SdpQuery) {
    auto& r = rates_[from.ip.s_addr];
    // At most one answer per source per second; nothing is sent before the first announcement is
    // built.
    if (r.lastQuery != steady::time_point{} && now - r.lastQuery < 1s) return;
    r.lastQuery = now;
    const auto pkt = lastAnnouncement();
    if (!pkt.empty()) (void)conn_.sendTo(pkt, from);
    return;
  }
  std::lock_guard lk(subMu_);
  // Keyed by address and port, so two ports of one host are separate subscribers.
  const std::string key = from.text();
  if (c == Control::Bye) {
    subs_.erase(key);
    return;
  }
  auto it = subs_.find(key);
  if (it != subs_.end()) {
    it->second.seen = now;
    return;
  }
  // A newcomer first clears expired subscribers; if kMaxSubscribers remain it is not added, and
  // its next renewal tries again.
  std::erase_if(subs_, [&](const auto& kv) { return now - kv.second.seen > kSubscriberLife; });
  if (subs_.size() < kMaxSubscribers) subs_.emplace(key, subscriber{from, now});
}

void netSender::listenSubs() {
  std::array<std::uint8_t, kControlBuffer> buf{};
  while (!stopped_.load()) {
    std::size_t n = 0;
    Endpoint from;
    switch (conn_.recvFrom(buf, 1s, n, from)) {
      case UdpSocket::Read::Data:
        onControl(std::span(buf.data(), n), from);
        break;
      case UdpSocket::Read::Timeout:
        break;
      case UdpSocket::Read::Error:
        // Pauses after an error rather than spin on a failing socket.
        if (!stopped_.load()) std::this_thread::sleep_for(20ms);
        break;
    }
  }
}

// -1 marks a multicast sender; expired subscribers are left out of the count but stay in the
// table.
int netSender::receivers() const {
  if (!direct) return -1;
  const auto now = steady::now();
  std::lock_guard lk(subMu_);
  int n = 0;
  for (const auto& [k, s] : subs_)
    if (now - s.seen <= kSubscriberLife) ++n;
  return n;
}

// Prunes and copies under the lock, so the send task sends outside it.
std::vector<Endpoint> netSender::targets() {
  const auto now = steady::now();
  std::vector<Endpoint> out;
  std::lock_guard lk(subMu_);
  std::erase_if(subs_, [&](const auto& kv) { return now - kv.second.seen > kSubscriberLife; });
  for (const auto& [k, s] : subs_) out.push_back(s.addr);
  return out;
}

std::vector<std::uint8_t> netSender::lastAnnouncement() const {
  std::lock_guard lk(textMu_);
  return sapPkt_;
}

NetOutInfo netSender::info() const {
  NetOutInfo i;
  i.name = name;
  {
    std::lock_guard lk(textMu_);
    // lanAddr_ is set only for a direct sender once its SAP socket opened; before that, the
    // address given at start is reported.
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
  // A port outside 1 to 65535 falls back to the default; failing to enlarge the send buffer is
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
  // When the configured port cannot be bound, the system picks a free one; the port actually bound
  // is the one announced.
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
