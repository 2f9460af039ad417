// The network sender on its own: the FIFO, stream names and default
// addresses, the rules by which a bus's sender is kept or replaced, and a
// direct sender's subscriptions across a veth pair (who is served, who is
// refused, what is counted).
#include "engine/netaudio/netaudio_sender.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_output.h"
#include "engine/netaudio/netaudio_peers.h"
#include "engine/netaudio/netaudio_switch.h"
#include "support/audio_thread_scope.h"
#include "support/netns.h"

using namespace std::chrono_literals;

namespace {

using engine::Endpoint;
using engine::UdpSocket;
using testsupport::NetnsPair;

std::vector<float> senderRamp(std::size_t frames, float from) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = from + static_cast<float>(i);
  return v;
}

TEST(NetFifo, KeepsTheOldestFramesAndWrapsAround) {
  engine::netFifo f;
  EXPECT_EQ(f.push(senderRamp(20000, 0)), engine::netFifo::kFrames);  // the rest is dropped
  std::vector<float> out(2 * 10000);
  f.pop(out);
  EXPECT_EQ(out, std::vector<float>(senderRamp(10000, 0)));
  EXPECT_EQ(f.push(senderRamp(9000, 1e6f)), 9000);  // crosses the end of the ring
  std::vector<float> rest(2 * (engine::netFifo::kFrames - 10000 + 9000));
  ASSERT_EQ(f.avail(), static_cast<std::int64_t>(rest.size() / 2));
  f.pop(rest);
  EXPECT_EQ(rest[0], 2.0f * 10000);
  EXPECT_EQ(rest[2 * (engine::netFifo::kFrames - 10000)], 1e6f);
  EXPECT_EQ(rest.back(), 1e6f + 2 * 9000 - 1);
}

TEST(NetOutput, StreamNamesAndDefaultAddresses) {
  struct Name {
    const char* netName;
    const char* busName;
    int index;
    std::string want;
  } names[] = {{"Stage", "Main", 0, "Stage"},
               {"", "Main", 0, engine::hostLabel() + " \u2013 Main"},
               {"", "", 2, engine::hostLabel() + " \u2013 Bus 3"}};
  for (const auto& n : names) {
    engine::BusConfig c;
    c.netName = n.netName;
    c.name = n.busName;
    c.index = n.index;
    EXPECT_EQ(engine::netStreamName(c), n.want);
  }
  // Same host and bus, same address; a hash whose low byte is 0 or 255 gives
  // index + 1 as the last byte.
  EXPECT_EQ(engine::autoNetAddr(3, "studio"), engine::autoNetAddr(3, "studio"));
  EXPECT_NE(engine::autoNetAddr(3, "studio"), engine::autoNetAddr(4, "studio"));
  int edge = 0;
  for (int h = 0; h < 100000 && edge < 2; ++h) {
    const std::string host = fmt::format("h{}", h);
    std::uint32_t x = 2166136261u;
    for (unsigned char c : host + "/3") x = (x ^ c) * 16777619u;
    if ((x & 0xFF) != 0 && (x & 0xFF) != 255) continue;
    ++edge;
    EXPECT_EQ(engine::autoNetAddr(3, host), fmt::format("239.69.{}.4", (x >> 8) & 0xFF)) << host;
  }
  EXPECT_EQ(edge, 2);
}

class NetSenderNs : public testsupport::NetnsTest {
 protected:
  // A socket of side B bound to `ip` (any port).
  UdpSocket sideB(const char* ip) {
    NetnsPair::Enter b(*ns_, NetnsPair::B);
    auto s = UdpSocket::open();
    EXPECT_TRUE(s && s->bind({*engine::parseIPv4(ip), 0}));
    return std::move(*s);
  }
};

// Packets received on `s` within `wait` (each one checked to be RTP).
int drainRtp(UdpSocket& s, std::chrono::milliseconds wait) {
  std::vector<std::uint8_t> b(2048);
  int n = 0;
  std::size_t len = 0;
  Endpoint from;
  while (s.recvFrom(b, wait, len, from) == UdpSocket::Read::Data) {
    const auto p = engine::parseRTP(std::span(b.data(), len));
    EXPECT_TRUE(p && p->payload.size() == 6u * engine::kDirectFrames);
    ++n;
  }
  return n;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 2s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void say(UdpSocket& s, std::string_view text, Endpoint to) {
  ASSERT_TRUE(s.sendTo(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), to));
}

// Pushes `blocks` blocks of 480 frames (two direct packets each), paced
// like a render, and waits until the FIFO is sent.
void render(engine::netSender& s, int blocks) {
  const auto block = senderRamp(480, 0.0f);
  for (int i = 0; i < blocks; ++i) {
    {
      testsupport::AudioThreadScope audio;
      s.push(block);
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(50ms);
}

TEST_F(NetSenderNs, DirectSenderServesItsSubscribers) {
  engine::SenderParams p;
  p.name = "Direct";
  auto s = engine::startDirectSender(p);
  ASSERT_TRUE(s) << s.error().text;
  auto& snd = **s;
  EXPECT_TRUE(snd.direct);
  const Endpoint at{*engine::parseIPv4(NetnsPair::addr(NetnsPair::A)), static_cast<std::uint16_t>(snd.port)};
  UdpSocket one = sideB("10.213.0.2"), two = sideB("10.213.0.2");

  // Nobody subscribed: the FIFO drains, nothing is sent or counted.
  render(snd, 5);
  EXPECT_EQ(snd.sent.load(), 0);
  EXPECT_EQ(snd.receivers(), 0);

  // Two subscribers: every packet reaches both and is counted once.
  say(one, "SOVSUB1", at);
  say(two, "SOVSUB1", at);
  ASSERT_TRUE(eventually([&] { return snd.receivers() == 2; }));
  render(snd, 10);
  const int gotOne = drainRtp(one, 100ms), gotTwo = drainRtp(two, 100ms);
  EXPECT_EQ(gotOne, 20);
  EXPECT_EQ(gotTwo, 20);
  EXPECT_EQ(snd.sent.load(), 20);

  // "SOVBYE1" ends a subscription at once.
  say(two, "SOVBYE1", at);
  ASSERT_TRUE(eventually([&] { return snd.receivers() == 1; }));
  render(snd, 5);
  EXPECT_EQ(drainRtp(one, 100ms), 10);
  EXPECT_EQ(drainRtp(two, 50ms), 0);

  // A query is answered with the announcement, once per second per source.
  for (int i = 0; i < 5; ++i) say(two, "SOVSDP1", at);
  std::vector<std::uint8_t> b(4096);
  std::size_t n = 0;
  Endpoint from;
  ASSERT_EQ(two.recvFrom(b, 1s, n, from), UdpSocket::Read::Data);
  b.resize(n);
  EXPECT_EQ(b, snd.lastAnnouncement());
  const auto sap = engine::parseSAP(b);
  ASSERT_TRUE(sap);
  const auto desc = engine::parseSDP(sap->sdp);
  ASSERT_TRUE(desc);
  EXPECT_TRUE(desc->direct);
  EXPECT_EQ(desc->port, snd.port);
  EXPECT_EQ(desc->addr, NetnsPair::addr(NetnsPair::A));
  EXPECT_EQ(two.recvFrom(b, 300ms, n, from), UdpSocket::Read::Timeout);
  const auto info = snd.info();
  EXPECT_EQ(info.addr, NetnsPair::addr(NetnsPair::A));
  EXPECT_EQ(info.receivers, 1);
  EXPECT_EQ(info.packets, 30);

  // Packets whose every send fails are errors, not sent packets.
  ASSERT_EQ(std::system(("ip -n " + ns_->name(NetnsPair::A) + " link set sv0 down").c_str()), 0);
  render(snd, 5);
  EXPECT_EQ(snd.sent.load(), 30);
  EXPECT_EQ(snd.sendErr.load(), 10);
  EXPECT_FALSE(snd.info().lastErr.empty());
}

// Subscriptions from a public source address are refused; from a private
// one they are capped at 32 senders' worth of subscribers.
TEST_F(NetSenderNs, SubscriptionsFromOutsideAndBeyondTheCapAreRefused) {
  ASSERT_TRUE(ns_->addAddr(NetnsPair::A, "198.51.100.1/24"));
  ASSERT_TRUE(ns_->addAddr(NetnsPair::B, "198.51.100.2/24"));
  engine::SenderParams p;
  p.name = "Direct";
  auto s = engine::startDirectSender(p);
  ASSERT_TRUE(s) << s.error().text;
  auto& snd = **s;
  const auto port = static_cast<std::uint16_t>(snd.port);
  UdpSocket outsider = sideB("198.51.100.2");
  say(outsider, "SOVSUB1", {*engine::parseIPv4("198.51.100.1"), port});
  say(outsider, "SOVSDP1", {*engine::parseIPv4("198.51.100.1"), port});
  // One host's ports get 4 places; ten hosts' 40 fill the 32.
  std::vector<UdpSocket> many;
  for (int i = 0; i < 8; ++i) {
    many.push_back(sideB("10.213.0.2"));
    say(many.back(), "SOVSUB1", {*engine::parseIPv4("10.213.0.1"), port});
  }
  ASSERT_TRUE(eventually([&] { return snd.receivers() == engine::kMaxSubscribersPerHost; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(snd.receivers(), engine::kMaxSubscribersPerHost);
  for (int h = 10; h < 20; ++h) {
    const std::string ip = fmt::format("10.213.0.{}", h);
    ASSERT_TRUE(ns_->addAddr(NetnsPair::B, ip + "/24"));
    for (int i = 0; i < 4; ++i) {
      many.push_back(sideB(ip.c_str()));
      say(many.back(), "SOVSUB1", {*engine::parseIPv4("10.213.0.1"), port});
    }
  }
  ASSERT_TRUE(eventually([&] { return snd.receivers() == engine::kMaxSubscribers; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(snd.receivers(), engine::kMaxSubscribers);
  std::vector<std::uint8_t> b(4096);
  std::size_t n = 0;
  Endpoint from;
  render(snd, 1);
  EXPECT_EQ(outsider.recvFrom(b, 200ms, n, from), UdpSocket::Read::Timeout);
}

// Over an overlay network (100.64.0.0/10: neither private nor link-local)
// a listed sender peer may subscribe and query; a neighbour that is not
// listed may not.
TEST_F(NetSenderNs, ListedPeersAreHeardFromOverlayAddresses) {
  ASSERT_TRUE(ns_->addAddr(NetnsPair::A, "100.64.0.1/24"));
  ASSERT_TRUE(ns_->addAddr(NetnsPair::B, "100.64.0.2/24"));
  ASSERT_TRUE(ns_->addAddr(NetnsPair::B, "100.64.0.3/24"));
  struct Unlist {
    ~Unlist() { engine::SetNetPeers({}); }
  } unlist;
  engine::SetNetPeers({"100.64.0.2"});
  engine::SenderParams p;
  p.name = "Overlay";
  auto s = engine::startDirectSender(p);
  ASSERT_TRUE(s) << s.error().text;
  auto& snd = **s;
  ASSERT_TRUE(eventually([&] { return !snd.lastAnnouncement().empty(); }));
  const Endpoint at{*engine::parseIPv4("100.64.0.1"), static_cast<std::uint16_t>(snd.port)};
  struct Case {
    const char* from;
    bool heard;
  } cases[] = {{"100.64.0.3", false}, {"100.64.0.2", true}};
  int receivers = 0;
  for (const auto& c : cases) {
    UdpSocket u = sideB(c.from);
    say(u, "SOVSUB1", at);
    say(u, "SOVSDP1", at);
    std::vector<std::uint8_t> b(4096);
    std::size_t n = 0;
    Endpoint from;
    const auto got = u.recvFrom(b, c.heard ? 1s : 200ms, n, from);
    EXPECT_EQ(got, c.heard ? UdpSocket::Read::Data : UdpSocket::Read::Timeout) << c.from;
    if (c.heard) ++receivers;
    EXPECT_EQ(snd.receivers(), receivers) << c.from;
  }
}

// The own-echo check: a sender whose announcements the directory hears is
// not blocked; one whose directory runs where they never arrive (another
// network) says so and reopens its announcement socket.
TEST_F(NetSenderNs, OwnAnnouncementNotHeardBlocksTheSender) {
  auto elsewhere = NetnsPair::make();
  ASSERT_TRUE(elsewhere);
  struct Case {
    const NetnsPair* where;
    bool blocked;
  } cases[] = {{&*ns_, false}, {&*elsewhere, true}};
  for (const auto& c : cases) {
    std::optional<engine::netDirectory> dir;
    {
      NetnsPair::Enter in(*c.where, NetnsPair::A);
      dir.emplace();
      dir->ensureStarted();
    }
    engine::SenderParams p;
    p.name = "Echo";
    p.dir = &*dir;
    p.announceEvery = 100ms;
    p.echoAfter = 250ms;
    testing::internal::CaptureStdout();
    auto s = engine::startDirectSender(p);
    ASSERT_TRUE(s) << s.error().text;
    std::this_thread::sleep_for(700ms);
    const bool blocked = (*s)->blocked.load();
    s->reset();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(blocked, c.blocked);
    EXPECT_EQ(said.find("[netout] own announcement not heard — reopening\n") != std::string::npos,
              c.blocked)
        << said;
  }
}

// What the bus configuration does to its sender, through SetBus and the
// network switch (inside the namespace: the multicast goes nowhere).
TEST_F(NetSenderNs, BusConfigurationStartsKeepsAndReplacesTheSender) {
  auto e = engine::NewEngine(nullptr);
  engine::BusConfig c;
  c.index = 1;
  c.name = "Main";
  c.deviceId = "none";
  c.netOut = true;
  c.netMulticast = true;
  ASSERT_TRUE(engine::SetBus(*e, c));
  EXPECT_TRUE(engine::NetOutputs(*e).empty());  // network audio is off
  engine::SetNetEnabled(*e, true);
  auto outs = engine::NetOutputs(*e);
  ASSERT_EQ(outs.size(), 1u);
  const std::string autoAddr = engine::autoNetAddr(1);
  EXPECT_EQ(outs[0].bus, 1);
  EXPECT_EQ(outs[0].name, engine::hostLabel() + " \u2013 Main");
  EXPECT_EQ(outs[0].addr, autoAddr);
  EXPECT_EQ(outs[0].port, 5004);
  EXPECT_EQ(outs[0].receivers, -1);
  EXPECT_FALSE(outs[0].direct);
  EXPECT_EQ(e->buses[1]->cfg.netAddr, autoAddr);
  EXPECT_EQ(e->buses[1]->cfg.netPort, 5004);

  struct Step {
    const char* what;
    std::function<void(engine::BusConfig&)> change;
    bool replaced;
  } steps[] = {
      {"fader only", [](engine::BusConfig& b) { b.faderDB = -6; }, false},
      {"bus name", [](engine::BusConfig& b) { b.name = "Monitor"; }, true},
      {"stream name set", [](engine::BusConfig& b) { b.netName = "Stage"; }, true},
      {"bus name under a stream name", [](engine::BusConfig& b) { b.name = "Other"; }, false},
      {"port", [](engine::BusConfig& b) { b.netPort = 5006; }, true},
      {"port out of range", [](engine::BusConfig& b) { b.netPort = 70000; }, true},
      {"fader, port still out of range", [](engine::BusConfig& b) { b.faderDB = -3; }, false},
      {"direct", [](engine::BusConfig& b) { b.netMulticast = false; }, true},
      {"direct, address", [](engine::BusConfig& b) { b.netAddr = "239.69.9.9"; }, false},
  };
  // A sender is told by its announcement, whose session id is drawn at
  // random per sender (a new one may well reuse the old one's memory).
  const auto announcement = [&] {
    std::vector<std::uint8_t> a;
    EXPECT_TRUE(eventually([&] {
      const engine::netSender* s = e->buses[1]->net.load();
      if (s) a = s->lastAnnouncement();
      return !a.empty();
    }));
    return a;
  };
  c = e->buses[1]->cfg;
  for (auto& st : steps) {
    const auto before = announcement();
    st.change(c);
    ASSERT_TRUE(engine::SetBus(*e, c));
    ASSERT_NE(e->buses[1]->net.load(), nullptr) << st.what;
    EXPECT_EQ(announcement() != before, st.replaced) << st.what;
  }
  EXPECT_EQ(e->buses[1]->net.load()->port, engine::kDirectBasePort + 1);

  c.netMulticast = true;
  c.netAddr = "not-an-ip";
  ASSERT_TRUE(engine::SetBus(*e, c));
  EXPECT_TRUE(engine::NetOutputs(*e).empty());
  EXPECT_EQ(e->buses[1]->netErr, "netout: ungültige Adresse \"not-an-ip\"");

  c.netAddr.clear();
  c.netPort = 0;
  ASSERT_TRUE(engine::SetBus(*e, c));
  engine::SetNetEnabled(*e, false);
  EXPECT_TRUE(engine::NetOutputs(*e).empty());
  EXPECT_TRUE(engine::NetStreams(*e).empty());
  engine::SetNetEnabled(*e, true);
  ASSERT_EQ(engine::NetOutputs(*e).size(), 1u);
  EXPECT_EQ(engine::NetOutputs(*e)[0].addr, autoAddr);
  engine::SetNetEnabled(*e, false);
}

}  // namespace
