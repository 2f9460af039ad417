// Helpers of the network receive tests: an engine without devices whose bus
// 0 renders on its virtual clock into a recording tap, a paced test sender of
// our own RTP packets (a sine, optionally with its clock off by some ppm),
// and the receive status of a channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/reclaimer.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/bus_tap.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_proto.h"
#include "engine/netaudio/netaudio_recv.h"
#include "engine/netaudio/netaudio_socket.h"
#include "engine/netaudio/netaudio_switch.h"
#include "engine/render.h"
#include "engine/strip.h"
#include "net_peer.h"
#include "support/audio_thread_scope.h"

namespace netrig {

// Keeps what the bus renders (preallocated; later blocks are counted only).
struct RecTap : engine::BusTap {
  explicit RecTap(std::size_t frames) : buf(2 * frames) {}
  void Push(std::span<const float> s) noexcept override {
    const std::size_t at = n.load(std::memory_order_relaxed);
    const std::size_t k = std::min(s.size(), buf.size() - at);
    std::copy_n(s.begin(), k, buf.begin() + static_cast<std::ptrdiff_t>(at));
    n.store(at + k, std::memory_order_release);
  }
  // Frames recorded so far.
  std::size_t frames() const { return n.load(std::memory_order_acquire) / 2; }
  std::vector<float> buf;
  std::atomic<std::size_t> n{0};
};

// Engine with network audio on and bus 0 without a device on its clock.
struct Rig {
  std::unique_ptr<engine::Engine> e = engine::NewEngine(nullptr);
  std::shared_ptr<RecTap> tap;

  explicit Rig(double seconds = 20) : tap(std::make_shared<RecTap>(static_cast<std::size_t>(48000 * seconds))) {
    engine::SetNetEnabled(*e, true);
    engine::BusConfig b;
    b.index = 0;
    b.deviceId = "none";
    b.webOut = true;
    (void)engine::SetBus(*e, b);  // a device-less bus always starts
    engine::SetBusTap(*e, 0, tap);
  }
  ~Rig() { engine::SetNetEnabled(*e, false); }

  // A channel into bus `bus` that becomes a network channel with `c`'s
  // fields; the start error (empty when it started) in *err.
  std::int64_t addNet(engine::ChannelConfig c, std::string* err = nullptr, std::int64_t bus = 0) {
    c.deviceId = "none";
    c.busAssignments = {bus};
    engine::ChannelConfig plain = c;
    plain.netName.clear();
    plain.netAddr.clear();
    const std::int64_t id = *engine::AddChannel(*e, plain);
    c.id = id;
    auto r = engine::UpdateChannel(*e, c);
    if (err) *err = r ? "" : r.error().text;
    return id;
  }
  std::optional<engine::NetInInfo> status(std::int64_t id) {
    for (auto& v : engine::NetInputs(*e)) {
      if (v.channel == id) return v;
    }
    return std::nullopt;
  }
};

struct ToneOptions {
  int rate = 48000;
  int frames = 48;    // per packet
  double ppm = 0;     // the sender's clock runs this much fast
  double hz = 1000;
  double amp = 0.5;
  std::uint16_t firstSeq = 1000;
  std::array<std::uint8_t, 4> ssrc{1, 2, 3, 4};
  std::int64_t count = 0;  // packets to send; 0: until stopped
  std::string from;        // the address it sends from; empty: the system's choice
};

// Our own L24 stereo packets of a sine, paced against absolute deadlines.
class ToneSender {
 public:
  ToneSender(const std::string& ip, std::uint16_t port, ToneOptions o) : o_(std::move(o)) {
    auto s = engine::UdpSocket::open();
    if (s) sock_ = std::move(*s);
    if (!o_.from.empty()) (void)sock_.bind({*engine::parseIPv4(o_.from), 0});
    to_ = *engine::parseEndpoint(ip + ":" + std::to_string(port));
  }
  ~ToneSender() { stop(); }
  void start() {
    task_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  void stop() {
    if (task_.joinable()) {
      task_.request_stop();
      task_.join();
    }
  }
  std::int64_t sent() const { return sent_.load(); }

 private:
  void run(std::stop_token st) {
    const auto t0 = std::chrono::steady_clock::now();
    const double period = o_.frames / (o_.rate * (1 + o_.ppm * 1e-6));
    std::vector<float> s(2 * static_cast<std::size_t>(o_.frames));
    std::vector<std::uint8_t> pkt(engine::rtpPacketSize(static_cast<std::size_t>(o_.frames)));
    std::int64_t frame = 0;
    for (std::int64_t k = 0; !st.stop_requested() && (o_.count == 0 || k < o_.count); ++k) {
      std::this_thread::sleep_until(t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(static_cast<double>(k) * period)));
      for (int i = 0; i < o_.frames; ++i, ++frame) {
        const auto x = static_cast<float>(o_.amp * std::sin(2 * std::numbers::pi * o_.hz *
                                                            static_cast<double>(frame) / o_.rate));
        s[2 * static_cast<std::size_t>(i)] = s[2 * static_cast<std::size_t>(i) + 1] = x;
      }
      const auto n = engine::buildRTP(static_cast<std::uint16_t>(o_.firstSeq + k),
                                      static_cast<std::uint32_t>(frame), o_.ssrc, s, pkt);
      (void)sock_.sendTo(std::span<const std::uint8_t>(pkt.data(), n), to_);
      sent_.fetch_add(1);
    }
  }

  ToneOptions o_;
  engine::UdpSocket sock_;
  engine::Endpoint to_;
  std::atomic<std::int64_t> sent_{0};
  std::jthread task_;
};

// Bus 0 of `e` configured by `b` (device-less, sending), rendered by the
// test itself from one channel the test feeds, so the test knows every
// sample sent: the virtual clock the bus gets while it sends is stopped.
class HandRenderedBus {
 public:
  HandRenderedBus(engine::Engine& e, engine::BusConfig b) : e_(e) {
    b.index = 0;
    b.deviceId = "none";
    ok_ = static_cast<bool>(engine::SetBus(e, b));
    {
      engine::ChangeLock lk(e);
      engine::stopOutput(e, *e.buses[0], lk.closing());
    }
    e.busUp[0] = true;
    engine::ChannelConfig c;
    c.deviceId = "none";
    c.busAssignments = {0};
    ch_ = e.channels.at(*engine::AddChannel(e, c)).get();
    reader_ = *e.reclaim.reader();
  }
  bool ok() const { return ok_; }
  // Runs the channel on `in` and renders the bus into `out`, as an audio
  // thread does.
  void block(std::span<const float> in, std::span<float> out) {
    testsupport::AudioThreadScope audio;
    base::Reader::Period p(reader_);
    engine::feedChannel(e_, *ch_, in);
    engine::renderBus(e_, 0, *e_.buses[0], out);
  }

 private:
  engine::Engine& e_;
  engine::channel* ch_ = nullptr;
  base::Reader reader_;
  bool ok_ = false;
};

// Waits up to `limit` for `pred`.
template <class F>
bool waitFor(F pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Breaks in a steady sine of `hz` in frames [from, to) of the left channel:
// a sine obeys x[n] = 2cos(w)x[n-1] - x[n-2], and a gap, a jump or a click
// does not. A run of broken samples counts once.
inline int toneBreaks(const std::vector<float>& buf, std::size_t from, std::size_t to, double hz = 1000,
                      double rate = 48000) {
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  int breaks = 0;
  bool in = false;
  for (std::size_t i = from + 2; i < to; ++i) {
    const bool bad = std::fabs(buf[2 * i] - (c * buf[2 * (i - 1)] - buf[2 * (i - 2)])) > 1e-3;
    if (bad && !in) ++breaks;
    in = bad;
  }
  return breaks;
}

// RMS and the dominant period (zero crossings) of frames [from, to) of the
// left channel.
struct ToneReading {
  double rms = 0;
  double hz = 0;
};
inline ToneReading readTone(const std::vector<float>& buf, std::size_t from, std::size_t to, double rate = 48000) {
  ToneReading r;
  int crossings = 0;
  for (std::size_t i = from; i < to; ++i) {
    const float x = buf[2 * i];
    r.rms += double{x} * x;
    if (i > from && (buf[2 * (i - 1)] < 0) != (x < 0)) ++crossings;
  }
  r.rms = std::sqrt(r.rms / static_cast<double>(to - from));
  r.hz = crossings / 2.0 / (static_cast<double>(to - from) / rate);
  return r;
}

}  // namespace netrig
