/*
 * Turns one channel's RTP stream into strip blocks, and keeps the socket and the receive task that
 * carry it. The netReceiver task waits with ppoll on its socket and an eventfd, reads a burst of
 * datagrams, and hands them to netRecvCore. The core filters packets by sender address and passes
 * them to the jitter buffer with itself as Sink. Through play, missing, resync and newSender it
 * decodes, conceals holes with silence, and resamples by the stream-to-engine rate ratio corrected
 * by driftCtl before feeding the channel. The controller is fed the fill of the first active bus's
 * ring. The control side swaps sockets through wantFd_ and usingFd_, so an old socket is closed
 * only after the task has left it.
 */
#include "engine/netaudio/netaudio_recv.h"

#include "base/rt.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "engine/channel.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_upkeep.h"
#include "engine/ring.h"
#include "engine/strip.h"

namespace engine {
namespace {

// 200 ms without a packet from the locked sender makes the receiver silent. This is also the
// longest wait of the task while silent.
constexpr std::int64_t kSilenceNs = 200'000'000;
// A gap of more than 50 packets is not filled with silence: missing() resyncs the resampler and
// controller instead, and counts nothing as lost.
constexpr int kMaxConceal = 50;
// 2 << 20 bytes is the 2 MiB receive buffer requested in listenStream.
constexpr int kRecvBuffer = 2 << 20;
// Datagrams taken per wake-up before the task looks at its deadlines again.
constexpr int kBurst = 64;
// Beyond two of its reads, how long a reader may be silent before it counts
// as stalled; and the stretch over which the earliest read is the reader's
// clock.
constexpr double kStallNs = 20e6;
// readPhase_ keeps this stretch and the one before, so a minimum is remembered for between 0.5 and
// 1 s.
constexpr std::int64_t kPhaseStretchNs = 500'000'000;
// Empty value of a phase slot: std::min with any real phase replaces it.
constexpr double kNoPhase = std::numeric_limits<double>::infinity();

}  // namespace

// The sender's address and directory key are not copied here; playAnnounced records those on the
// channel.
void takeStream(ChannelConfig& c, const NetStream& s) {
  c.netAddr = s.addr;
  c.netPort = s.port;
  c.netRate = s.rate;
  c.netChans = s.chans;
  c.netBits = s.bits;
  c.netDirect = s.direct;
}

// Rate is clamped to kMinStreamRate..kMaxStreamRate and channels capped at kMaxStreamChans. Any
// bit depth other than 16, including 0 or 32, becomes 24.
netFormat streamFormat(const ChannelConfig& c) {
  netFormat f;
  if (c.netRate > 0) f.rate = static_cast<int>(std::clamp<std::int64_t>(c.netRate, kMinStreamRate, kMaxStreamRate));
  if (c.netChans > 0) f.chans = static_cast<int>(std::min<std::int64_t>(c.netChans, kMaxStreamChans));
  f.bits = c.netBits == 16 ? 16 : 24;
  return f;
}

// ---- the receive path ------------------------------------------------------

std::int64_t netRecvCore::holdNs(std::int64_t prefill, std::int64_t rate) noexcept {
  // Example: a prefill of 4800 frames at 48000 Hz is 100 ms, and a third of that is 33.3 ms,
  // inside the clamp. The rate is floored at 1 so that zero cannot divide.
  const std::int64_t ns = prefill * 1'000'000'000 / std::max<std::int64_t>(rate, 1) / 3;
  return std::clamp<std::int64_t>(ns, 5'000'000, 60'000'000);
}

// ratio_ is stream frames per engine frame, e.g. 44100/48000 = 0.91875. The resampler gets 0.92,
// scaled by 1/ratio_ only when the stream rate is above the engine's. The jitter hold comes from
// holdNs on the ring prefill.
netRecvCore::netRecvCore(Engine& e, channel& ch, netFormat f, std::int64_t prefill)
    : e_(e),
      ch_(ch),
      fmt_(f),
      ratio_(static_cast<double>(f.rate) / static_cast<double>(e.sampleRate)),
      jb_(holdNs(prefill, e.sampleRate)),
      rs_(0.92 * std::min(1.0, 1.0 / ratio_)),
      ctl_(static_cast<double>(e.sampleRate)) {
  // Buffers are sized here, because the core allocates nothing once constructed.
  rs_.reserve(kChunkFrames);
  const std::size_t frameBytes = static_cast<std::size_t>(f.chans) * static_cast<std::size_t>(f.bits / 8);
  // Holds a decoded datagram, and a whole chunk of fill silence for wide
  // formats whose datagrams carry fewer frames than a chunk.
  decoded_.resize(2 * std::max(kMaxDatagram / frameBytes + 1, static_cast<std::size_t>(kChunkFrames)));
  // The smallest step, with the correction at its negative limit, yields the most output per
  // chunk. With ratio 1 that is 1024/(1 - kMaxCorr) frames, plus 4 frames of margin, times two
  // floats.
  const double minStep = ratio_ * (1 - driftCtl::kMaxCorr);
  out_.reserve(2 * (static_cast<std::size_t>(static_cast<double>(kChunkFrames) / minStep) + 4));
}

// Checks run in this order: sender filter, RTP parse, then at least one whole frame of payload.
// Only after all three does the jitter buffer get the packet.
void netRecvCore::datagram(std::span<const std::uint8_t> bytes, std::uint32_t from, std::int64_t nowNs) noexcept {
  // Another host's packets never reach the stream, whatever SSRC they carry.
  if (const std::uint32_t only = onlyFrom.load(std::memory_order_relaxed); only != 0 && from != only) return;
  // Stored so that play(), reached through the jitter buffer, can give observeDrift the arrival
  // time.
  nowNs_ = nowNs;
  const auto p = parseRTP(bytes);
  if (!p) return;
  // A frame is chans × bytes per sample, e.g. 2 × 3 = 6 bytes at 24 bits; shorter payloads are
  // dropped.
  if (p->payload.size() < static_cast<std::size_t>(fmt_.chans * (fmt_.bits / 8))) return;
  jb_.push(*p, from, nowNs, *this);
  late.store(jb_.late(), std::memory_order_relaxed);
  // lastPktNs and playingFrom follow only the sender the jitter buffer has locked onto, so other
  // SSRCs or hosts do not make the stream look alive.
  if (jb_.locked() && jb_.ssrc() == p->ssrc && jb_.from() == from) {
    lastPktNs.store(nowNs, std::memory_order_relaxed);
    playingFrom.store(from, std::memory_order_relaxed);
  }
}

// The frame count is kept as the packet size for concealment. Resampling runs before observeDrift,
// so a new correction takes effect from the next packet.
void netRecvCore::play(std::span<const std::uint8_t> payload) noexcept {
  const std::size_t frames = decodePayload(payload, fmt_.bits, fmt_.chans, decoded_);
  if (frames == 0) return;
  pkts.fetch_add(1, std::memory_order_relaxed);
  lastFrames_ = static_cast<std::int64_t>(frames);
  resampleAndFeed(std::span<const float>(decoded_.data(), 2 * frames));
  observeDrift(nowNs_);
  // corr() * 1e8 is hundredths of a ppm: a correction of 1e-6 (1 ppm) is stored as 100.
  corrPPM.store(static_cast<std::int64_t>(ctl_.corr() * 1e8), std::memory_order_relaxed);
}

// Each lost packet becomes lastFrames_ frames of silence, e.g. 3 packets of 48 frames give 144
// frames.
void netRecvCore::missing(int packets) noexcept {
  if (packets > kMaxConceal) {
    resync();
    return;
  }
  lost.fetch_add(packets, std::memory_order_relaxed);
  // Silence for the missing packets, in pieces the strip's plug-ins accept.
  std::int64_t left = packets * lastFrames_;
  // Zeroes one chunk of stereo floats, which every piece below reuses; decoded_ is at least that
  // large by construction.
  std::fill(decoded_.begin(), decoded_.begin() + 2 * kChunkFrames, 0.0f);
  // Example: 2500 frames go in as 1024, 1024 and 452.
  while (left > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunkFrames));
    resampleAndFeed(std::span<const float>(decoded_.data(), 2 * n));
    left -= static_cast<std::int64_t>(n);
  }
}

// Rebases the drift controller rather than replacing it, as newSender does.
void netRecvCore::resync() noexcept {
  rs_.reset();
  ctl_.rebase();
}

void netRecvCore::newSender() noexcept {
  rs_.reset();
  ctl_ = driftCtl(static_cast<double>(e_.sampleRate));
}

// primesSeen_ = -1 makes the next observeDrift treat the ring as re-primed: it rebases, sets the
// ceiling anew and drops the phase history.
void netRecvCore::heal() noexcept {
  newSender();
  primesSeen_ = -1;
}

void netRecvCore::resampleAndFeed(std::span<const float> in) noexcept {
  // The step is fixed for the whole call and is stream frames per output frame. A positive
  // correction raises it, so fewer frames reach the ring.
  const double step = ratio_ * (1 + ctl_.corr());
  for (std::size_t at = 0; at < in.size(); at += 2 * kChunkFrames) {
    const std::size_t n = std::min(in.size() - at, 2 * kChunkFrames);
    out_.clear();
    rs_.process(in.subspan(at, n), step, out_);
    // A piece that yields no output feeds nothing to the channel.
    if (!out_.empty()) feedChannel(e_, ch_, out_);
  }
}

// Only the ring of the first bus that is up is watched. With no ring, or an unprimed one, just the
// timestamp moves on, so the next dt does not span the gap.
void netRecvCore::observeDrift(std::int64_t nowNs) noexcept {
  ringBuffer* ring = nullptr;
  for (int b = 0; b < kMaxBuses && !ring; ++b) {
    if (e_.busUp[static_cast<std::size_t>(b)].load(std::memory_order_relaxed)) {
      ring = ch_.rings[static_cast<std::size_t>(b)].load();
    }
  }
  if (!ring) {
    prevPlayNs_ = nowNs;
    return;
  }
  const double rate = static_cast<double>(e_.sampleRate);
  const std::int64_t lastN = ring->lastReadN.load(std::memory_order_relaxed);
  const std::int64_t primes = ring->primes.load(std::memory_order_relaxed);
  // A changed prime count means a re-prime. The ceiling becomes the last read size plus the
  // prefill plus 1/40 s, which is 1200 frames at 48 kHz.
  if (primes != primesSeen_) {
    ctl_.rebase();
    ctl_.setCeil(static_cast<double>(lastN + ring->prefill() + e_.sampleRate / 40));
    primesSeen_ = primes;
    readPhase_ = {kNoPhase, kNoPhase};
    phaseFromNs_ = nowNs;
  }
  if (primes <= 0) {
    prevPlayNs_ = nowNs;
    return;
  }
  // The position first: a newer one comes with its newer stamp.
  const std::int64_t readPos = ring->readPos();
  const std::int64_t readNs = ring->lastReadNs.load(std::memory_order_relaxed);
  // A reader that has not read for a while is stalled or gone; the fill
  // says nothing about the clocks until it reads again (the controller's
  // clock takes the time with the next reading).
  if (static_cast<double>(nowNs - readNs) > 2e9 * static_cast<double>(lastN) / rate + kStallNs) return;
  // When the frames read so far fell due by the reader's clock: a late read
  // only makes this later, so the earliest of the last one to two stretches
  // is the reader's own clock.
  if (nowNs - phaseFromNs_ >= kPhaseStretchNs) {
    // The current minimum moves to the older slot and a fresh stretch begins.
    readPhase_ = {kNoPhase, readPhase_[0]};
    phaseFromNs_ = nowNs;
  }
  // Read time minus read position in seconds is when position 0 fell due. Example: position 96000
  // read at 10.0 s at 48 kHz gives 8.0 s.
  readPhase_[0] = std::min(readPhase_[0], static_cast<double>(readNs) / 1e9 - static_cast<double>(readPos) / rate);
  const double phase = std::min(readPhase_[0], readPhase_[1]);
  // Frames written minus frames due by now. Example: phase 8.0 s and now 10.01 s at 48 kHz put
  // 96480 frames due, so a writePos of 97440 is a fill of 960.
  const double fill = static_cast<double>(ring->writePos()) - (static_cast<double>(nowNs) / 1e9 - phase) * rate;
  // dt is 0 on the first observation, when no earlier play time exists.
  const double dt = prevPlayNs_ < 0 ? 0 : static_cast<double>(nowNs - prevPlayNs_) / 1e9;
  prevPlayNs_ = nowNs;
  ctl_.observe(fill, dt);
  // fill * 10000 / rate is tenths of a ms: 960 frames at 48 kHz is 20 ms, stored as 200.
  fillMS.store(static_cast<std::int64_t>(fill * 10000 / rate), std::memory_order_relaxed);
}

// ---- the receiver ----------------------------------------------------------

netReceiver::netReceiver(Engine& e, channel& ch, netFormat f, netSocket sock, base::Reader reader,
                         std::string addr)
    : fmt(f),
      core(e, ch, f, chanRingPrefill(static_cast<int>(e.sampleRate), true, ch.cfg.netBufMs)),
      ch_(ch),
      reader_(std::move(reader)),
      cur_(std::move(sock.sock)),
      target_(sock.target),
      addr_(std::move(addr)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      wantFd_(cur_.fd()),
      usingFd_(cur_.fd()),
      buf_(new std::uint8_t[kMaxDatagram]) {
  // silentSince starts at now rather than 0, because 0 means receiving. The thread starts last,
  // once every member it reads is set.
  const std::int64_t now = monoNs();
  silentSince.store(now);
  lastSubNs = lastRetargetNs = lastCheckNs = now;
  task_ = std::thread([this] { run(); });
}

// stop joins the task before the eventfd it polls is closed.
netReceiver::~netReceiver() {
  stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// Adds 1 to the eventfd so a ppoll in run returns; run reads the counter back to zero.
void netReceiver::wake() noexcept {
  const std::uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

// Each pass picks up a socket switch and a heal request, then waits for the jitter deadline or the
// silence timeout. It then drains datagrams, expires holes and updates the silence state. Core
// work is done inside a base::Reader::Period.
void netReceiver::run() noexcept {
  base::setThreadRole(base::ThreadRole::Audio);
  (void)base::requestRealtime();
  base::disableDenormals();
  int fd = wantFd_.load();
  bool silent = true;
  std::int64_t lastSeen = -1;
  while (!stopped_.load(std::memory_order_acquire)) {
    // Publishing usingFd_ tells moveTo and closeRetired that the old socket is no longer read.
    if (const int want = wantFd_.load(std::memory_order_acquire); want != fd) {
      fd = want;
      usingFd_.store(fd, std::memory_order_release);
    }
    if (healReq.exchange(false)) {
      base::Reader::Period period(reader_);
      core.heal();
    }
    std::int64_t now = monoNs();
    // While silent, the wait is capped at kSilenceNs from now. While receiving, it ends when the
    // last packet turns 200 ms old, so the switch to silent happens on time.
    const std::int64_t quietAt = silent ? now + kSilenceNs : lastSeen + kSilenceNs;
    const std::int64_t wakeAt = std::min(core.deadline(), quietAt);
    // The wait ends at an absolute point of the monotonic clock, however
    // often the loop comes round before it.
    const std::int64_t wait = std::max<std::int64_t>(wakeAt - now, 0);
    // A deadline already past gives a zero timeout, and ppoll returns at once.
    const timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ppoll(fds, 2, &ts, nullptr);
    if (fds[1].revents != 0) {
      std::uint64_t v = 0;
      (void)!read(wakeFd_, &v, sizeof v);
    }
    base::Reader::Period period(reader_);
    if (fds[0].revents != 0) {
      // At most kBurst reads per pass, so deadlines and the stop flag are checked again even under
      // a flood. With MSG_DONTWAIT, an empty queue makes recvfrom fail and ends the burst.
      for (int i = 0; i < kBurst; ++i) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got =
            recvfrom(fd, buf_.get(), kMaxDatagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) break;
        // sin_addr.s_addr is in network order, as onlyFrom expects. Each datagram gets its own
        // arrival stamp.
        core.datagram(std::span<const std::uint8_t>(buf_.get(), static_cast<std::size_t>(got)), from.sin_addr.s_addr,
                      monoNs());
      }
    }
    now = monoNs();
    core.expire(now);
    const std::int64_t last = core.lastPktNs.load(std::memory_order_relaxed);
    // A changed lastPktNs means the locked sender delivered since the last pass; -1 means no
    // packet yet.
    if (last != lastSeen && last >= 0) {
      lastSeen = last;
      silent = false;
      silentSince.store(0, std::memory_order_relaxed);
    }
    // Going silent also resets the channel's meter.
    if (!silent && now - lastSeen >= kSilenceNs) {
      silent = true;
      silentSince.store(now, std::memory_order_relaxed);
      ch_.resetMeter();
    }
  }
}

void netReceiver::stop() {
  // exchange makes any second call, such as the destructor's after an explicit stop, return at
  // once. The goodbye is sent only after the task is joined.
  if (stopped_.exchange(true)) return;
  wake();
  if (task_.joinable()) task_.join();
  subscribe(kBye);
}

void netReceiver::subscribe(std::string_view what) {
  // Only a direct stream has a target; send errors are dropped.
  if (!target_ || !cur_.valid()) return;
  (void)cur_.send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(what.data()), what.size()));
}

bool netReceiver::moveTo(netSocket next, std::string addrText) {
  // Refused while the task still reads old_, since moving cur_ into old_ would then close a socket
  // in use. Order: bye on the old socket, swap, publish the new fd, wake the task, subscribe on
  // the new one.
  if (usingFd_.load(std::memory_order_acquire) != cur_.fd()) return false;
  subscribe(kBye);
  old_ = std::move(cur_);
  cur_ = std::move(next.sock);
  target_ = next.target;
  wantFd_.store(cur_.fd(), std::memory_order_release);
  wake();
  subscribe(kSubscribe);
  std::lock_guard lk(addrMu_);
  addr_ = std::move(addrText);
  return true;
}

void netReceiver::closeRetired() {
  // old_ is closed only once the task reports that it reads cur_.
  if (old_.valid() && usingFd_.load(std::memory_order_acquire) == cur_.fd()) old_.close();
}

std::string netReceiver::addrText() const {
  std::lock_guard lk(addrMu_);
  return addr_;
}

void netReceiver::follow(const NetStream& s) {
  const auto from = parseIPv4(s.from);
  // A direct stream, or a from text that does not parse, leaves 0, so packets from any address
  // pass.
  core.onlyFrom.store(s.direct || !from ? 0 : from->s_addr);
  played_ = netDir().holdEntry(s.key);
}

// ---- sockets ---------------------------------------------------------------

base::Result<netSocket> listenStream(const std::string& addr, std::int64_t port, bool direct) {
  const auto ip = parseIPv4(addr);
  if (!ip) return base::errorf("netin: ungültige Adresse {}", base::quote(addr));
  // Ports outside 1..65535 are rejected before any socket opens.
  if (port < 1 || port > 65535) return base::errorf("netin: ungültiger Port {}", port);
  const Endpoint at{*ip, static_cast<std::uint16_t>(port)};
  // Three kinds of socket: one connected to the sender for a direct stream, a group receiver for a
  // multicast address, or otherwise a socket bound to the port on any address.
  auto opened = [&]() -> base::Result<netSocket> {
    if (direct) {
      // Connected: only the sender's packets reach this socket.
      auto s = openConnected(at);
      if (!s) return s.error();
      return netSocket{std::move(*s), at};
    }
    // IN_MULTICAST takes host order, hence ntohl.
    if (IN_MULTICAST(ntohl(ip->s_addr))) {
      auto s = openGroupReceiver(*ip, at.port);
      if (!s) return s.error();
      return netSocket{std::move(*s), std::nullopt};
    }
    auto s = UdpSocket::open();
    if (!s) return s.error();
    const int one = 1;
    // SO_REUSEADDR is set before bind; its result is not checked.
    setsockopt(s->fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    Endpoint any{};
    any.port = at.port;
    if (auto r = s->bind(any); !r) return r.error();
    return netSocket{std::move(*s), std::nullopt};
  }();
  // Errors of every branch get the address and port as prefix.
  if (!opened) return base::wrap(fmt::format("netin: {}:{}: ", addr, port), opened.error());
  setSocketBuffer(opened->sock.fd(), false, kRecvBuffer, "netin");
  return std::move(*opened);
}

// ---- start, stop, status ----------------------------------------------------

base::Result<> startNetReceive(Engine& e, channel& ch) {
  if (!e.netOn.load()) return base::Error{"netin: Netzwerk-Audio ist ausgeschaltet"};
  ChannelConfig& c = ch.cfg;
  netDir().ensureStarted();
  // A channel that already plays a stream of the name stays with it while
  // it is announced: another host announcing the name, elsewhere or on the
  // same destination, does not draw it away on a restart.
  const playedStream played = playedBy(ch);
  // An empty channel name skips the directory lookup entirely.
  auto found = c.netName.empty() ? std::nullopt : netDir().byName(c.netName, played);
  // Nor does another host's announcement on the destination it plays in
  // another format (heard before its own sender's after a program start):
  // the channel starts as stored, and the upkeep takes up its sender's
  // announcement once it hears it.
  if (found && found->from != played.from && fmt::format("{}:{}", found->addr, found->port) == played.dest &&
      (found->rate != played.rate || found->chans != played.chans || found->bits != played.bits))
    found.reset();
  // A found stream overwrites the stored address and format. Without one, the stored address is
  // used, and an empty address is an error.
  if (found) takeStream(c, *found);
  if (c.netAddr.empty()) return base::errorf("netin: Stream {} noch nicht gefunden", base::quote(c.netName));
  auto sock = listenStream(c.netAddr, c.netPort, c.netDirect);
  if (!sock) return sock.error();
  auto reader = e.reclaim.reader();
  // Without a free reader, the receive task cannot start.
  if (!reader) return base::Error{"netin: too many audio threads"};
  auto r = std::make_unique<netReceiver>(e, ch, streamFormat(c), std::move(*sock), std::move(*reader),
                                         fmt::format("{}:{}", c.netAddr, c.netPort));
  // Subscribes before the receiver is installed on the channel.
  r->subscribe(kSubscribe);
  ch.net = std::move(r);
  // Runs after ch.net is set, so follow reaches the new receiver.
  if (found) playAnnounced(ch, *found);
  startNetUpkeep(e);
  return {};
}

playedStream playedBy(const channel& ch) {
  const ChannelConfig& c = ch.cfg;
  playedStream p{ch.netFrom, ch.netKey, {}, static_cast<int>(c.netRate), static_cast<int>(c.netChans),
                 static_cast<int>(c.netBits)};
  // dest stays empty when the channel has no address.
  if (!c.netAddr.empty()) p.dest = fmt::format("{}:{}", c.netAddr, c.netPort);
  return p;
}

void playAnnounced(channel& ch, const NetStream& s) {
  ch.netFrom = s.from;
  ch.netKey = s.key;
  if (ch.net) ch.net->follow(s);
}

void stopNetReceive(channel& ch) {
  if (!ch.net) return;
  ch.net->stop();
  // stop joins the task; the reset then destroys the receiver.
  ch.net.reset();
}

std::vector<NetInInfo> NetInputs(Engine& e) {
  std::lock_guard lk(e.mu);
  std::vector<NetInInfo> out;
  const std::int64_t now = monoNs();
  for (const auto& [id, ch] : e.channels) {
    if (!ch->cfg.isNet()) continue;
    NetInInfo v;
    v.channel = id;
    if (const auto& r = ch->net) {
      const netRecvCore& c = r->core;
      const std::int64_t last = c.lastPktNs.load();
      v.running = true;
      v.addr = r->addrText();
      // ok means a packet from the locked sender arrived within the last second. ppm and bufferMs
      // undo the hundredths and tenths scaling.
      v.ok = last >= 0 && now - last < 1'000'000'000;
      v.ppm = static_cast<double>(c.corrPPM.load()) / 100;
      v.bufferMs = static_cast<double>(c.fillMS.load()) / 10;
      v.lost = c.lost.load();
      v.packets = c.pkts.load();
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace engine
