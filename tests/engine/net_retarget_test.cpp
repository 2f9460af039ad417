// A channel that follows a stream by name: it stays with its sender while
// that delivers, moves to a new address of the same format once it is
// silent, restarts on a new format, and reopens its socket when the stream
// is still announced but nothing arrives.
#include <gtest/gtest.h>

#include "engine/channel.h"
#include "engine/netaudio_directory.h"
#include "engine/netaudio_upkeep.h"
#include "engine/ring.h"
#include "net_rig.h"

namespace {

using namespace std::chrono_literals;

// An announcement of "Stage" at 127.0.0.1:port from origin 10.9.9.<host>.
void announce(int host, std::uint16_t port, int rate = 48000, int chans = 2) {
  const std::string origin = "10.9.9." + std::to_string(host);
  engine::SdpParams p;
  p.name = "Stage";
  p.origin = origin;
  p.addr = "127.0.0.1";
  p.port = port;
  p.rate = rate;
  p.chans = chans;
  p.sessionId = static_cast<std::uint32_t>(host);
  engine::netDir().accept(engine::buildSAP(origin, static_cast<std::uint16_t>(host), engine::buildSDP(p), false),
                          *engine::parseEndpoint(origin + ":9875"));
}

TEST(NetRetarget, FollowsTheNameOnlyWhenItMust) {
  netrig::Rig rig;
  const std::uint16_t p1 = netpeer::freePort(), p2 = netpeer::freePort(), p3 = netpeer::freePort();
  announce(1, p1);
  engine::ChannelConfig c;
  c.netName = "Stage";
  std::string err;
  const auto id = rig.addNet(c, &err);
  ASSERT_EQ(err, "");
  auto addr = [&] { return rig.status(id)->addr; };
  auto playing = [&] { return rig.status(id)->ok; };
  EXPECT_EQ(addr(), "127.0.0.1:" + std::to_string(p1));

  // Stays while its sender delivers, although a newer announcement of the
  // name points elsewhere.
  auto tx1 = std::make_unique<netrig::ToneSender>("127.0.0.1", p1, netrig::ToneOptions{});
  tx1->start();
  ASSERT_TRUE(netrig::waitFor(playing, 3s));
  announce(2, p2);
  std::int64_t now = engine::monoNs() + 11'000'000'000;
  auto tick = [&] {
    std::lock_guard lk(rig.e->mu);
    engine::netUpkeepTick(*rig.e, now);
    now += 11'000'000'000;
  };
  tick();
  EXPECT_EQ(addr(), "127.0.0.1:" + std::to_string(p1));

  // Silent: moves to the new address of the same format, same receiver.
  tx1.reset();
  ASSERT_TRUE(netrig::waitFor([&] { return !playing(); }, 3s));
  const engine::netReceiver* before = nullptr;
  {
    std::lock_guard lk(rig.e->mu);
    before = rig.e->channels.at(id)->net.get();
  }
  tick();
  EXPECT_EQ(addr(), "127.0.0.1:" + std::to_string(p2));
  netrig::ToneSender tx2("127.0.0.1", p2, {.ssrc = {5, 6, 7, 8}});
  tx2.start();
  ASSERT_TRUE(netrig::waitFor(playing, 3s));
  {
    std::lock_guard lk(rig.e->mu);
    EXPECT_EQ(rig.e->channels.at(id)->net.get(), before);
    EXPECT_EQ(rig.e->channels.at(id)->cfg.netPort, p2);
  }
  tx2.stop();
  ASSERT_TRUE(netrig::waitFor([&] { return !playing(); }, 3s));

  // The same address, silent and still announced: a fresh socket and a line.
  announce(2, p2);
  testing::internal::CaptureStdout();
  tick();
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "[netin] no packets although sender is announced — reopening"),
            std::string::npos);
  EXPECT_EQ(addr(), "127.0.0.1:" + std::to_string(p2));

  // Another format: the channel restarts on the new stream.
  announce(3, p3, 44100, 1);
  tick();
  EXPECT_EQ(addr(), "127.0.0.1:" + std::to_string(p3));
  std::lock_guard lk(rig.e->mu);
  const auto& ch = *rig.e->channels.at(id);
  EXPECT_EQ(ch.cfg.netRate, 44100);
  EXPECT_EQ(ch.cfg.netChans, 1);
  EXPECT_EQ(ch.net->fmt, (engine::netFormat{44100, 1, 24}));
}

}  // namespace
