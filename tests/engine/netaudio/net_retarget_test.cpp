// A channel that follows a stream by name: it stays with its sender while
// that delivers or still announces, moves to a new address of the same
// format once its sender is silent and has withdrawn the stream, restarts on
// a new format, reopens its socket when the stream is still announced but
// nothing arrives, starts on a stream announced only after the channel was
// set, and is not drawn to another host announcing the name on the same
// destination in another format.
#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "engine/channel.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_upkeep.h"
#include "engine/ring.h"
#include "engine/watchdog.h"
#include "net_rig.h"

namespace {

using namespace std::chrono_literals;

// The loopback address of test host <host>: its announcements come from
// there, and its tone too.
std::string hostIP(int host) { return "127.0.0." + std::to_string(host); }

// An announcement (or its deletion) by host <host> of `name` at
// 127.0.0.1:port, origin line 10.9.9.<host>.
void announce(int host, std::uint16_t port, int rate = 48000, int chans = 2, const std::string& name = "Stage",
              bool deletion = false) {
  const std::string origin = "10.9.9." + std::to_string(host);
  engine::SdpParams p;
  p.name = name;
  p.origin = origin;
  p.addr = "127.0.0.1";
  p.port = port;
  p.rate = rate;
  p.chans = chans;
  p.sessionId = static_cast<std::uint32_t>(host);
  engine::netDir().accept(engine::buildSAP(origin, static_cast<std::uint16_t>(host), engine::buildSDP(p), deletion),
                          *engine::parseEndpoint(hostIP(host) + ":9875"));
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
  auto tx1 = std::make_unique<netrig::ToneSender>("127.0.0.1", p1, netrig::ToneOptions{.from = hostIP(1)});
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

  // Silent while still announced: stays.
  tx1.reset();
  ASSERT_TRUE(netrig::waitFor([&] { return !playing(); }, 3s));
  tick();
  EXPECT_EQ(addr(), "127.0.0.1:" + std::to_string(p1));

  // Silent and withdrawn: moves to the new address of the same format, same
  // receiver (at the first upkeep attempt after the task has taken the fresh
  // socket the silence gave it).
  announce(1, p1, 48000, 2, "Stage", true);
  const engine::netReceiver* before = nullptr;
  {
    std::lock_guard lk(rig.e->mu);
    before = rig.e->channels.at(id)->net.get();
  }
  EXPECT_TRUE(netrig::waitFor(
      [&] {
        tick();
        return addr() == "127.0.0.1:" + std::to_string(p2);
      },
      3s));
  netrig::ToneSender tx2("127.0.0.1", p2, {.ssrc = {5, 6, 7, 8}, .from = hostIP(2)});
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

  // Another format: once the sender there has gone, the channel restarts on
  // the new stream.
  announce(2, p2, 48000, 2, "Stage", true);
  announce(3, p3, 44100, 1);
  tick();
  EXPECT_EQ(addr(), "127.0.0.1:" + std::to_string(p3));
  std::lock_guard lk(rig.e->mu);
  const auto& ch = *rig.e->channels.at(id);
  EXPECT_EQ(ch.cfg.netRate, 44100);
  EXPECT_EQ(ch.cfg.netChans, 1);
  EXPECT_EQ(ch.net->fmt, (engine::netFormat{44100, 1, 24}));
}

// Set before its stream is announced, the channel has no receiver; the
// watchdog tries again every cycle (fake time), so the stream announced 5 s
// later plays without any edit of the channel.
TEST(NetRetarget, StreamAnnouncedLaterPlaysWithoutAnEdit) {
  netrig::Rig rig;
  base::FakeClock clock;
  engine::Watchdog watchdog(*rig.e, clock);
  auto cycle = [&] {
    clock.advance(engine::kWatchEvery);
    watchdog.cycle();
  };
  engine::ChannelConfig c;
  c.netName = "Late";
  std::string err;
  const auto id = rig.addNet(c, &err);
  EXPECT_NE(err, "") << "no stream of that name yet";
  cycle();
  cycle();
  EXPECT_FALSE(rig.status(id)->running);

  const std::uint16_t port = netpeer::freePort();
  announce(9, port, 48000, 2, "Late");
  netrig::ToneSender tx("127.0.0.1", port, {.ssrc = {9, 9, 9, 9}, .from = hostIP(9)});
  tx.start();
  cycle();
  EXPECT_EQ(rig.status(id)->addr, "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(netrig::waitFor([&] { return rig.status(id)->ok; }, 3s));
  // Judged once it has played for a moment (its ring collects its prefill
  // first, later on a busy machine).
  const std::size_t from = rig.tap->frames();
  ASSERT_TRUE(netrig::waitFor([&] { return rig.tap->frames() > from + 48000; }, 3s));
  const auto tone = netrig::readTone(rig.tap->buf, from + 36000, from + 48000);
  EXPECT_GT(tone.rms, 0.2);
  EXPECT_NEAR(tone.hz, 1000, 20);
}

// Started from its stored address and format (a preset after a program
// start) before its sender's announcement is heard, while another host
// announces the name on the same destination in another format: the
// channel keeps its format through upkeep and restarts, takes up its
// sender's announcement once that is heard, and from then on takes packets
// only from the address that announced it.
TEST(NetRetarget, AnotherHostOnTheSameDestinationChangesNothing) {
  netrig::Rig rig;
  const std::uint16_t port = netpeer::freePort();
  announce(50, port, 8000, 1);
  netrig::ToneSender tx("127.0.0.1", port, {.from = hostIP(2)});
  tx.start();
  engine::ChannelConfig c;
  c.netName = "Stage";
  c.netAddr = "127.0.0.1";
  c.netPort = port;
  c.netRate = 48000;
  c.netChans = 2;
  c.netBits = 24;
  std::string err;
  const auto id = rig.addNet(c, &err);
  ASSERT_EQ(err, "");
  const auto playing = [&] { return rig.status(id)->ok; };
  ASSERT_TRUE(netrig::waitFor(playing, 3s));
  std::int64_t now = engine::monoNs() + 11'000'000'000;
  const auto tick = [&] {
    std::lock_guard lk(rig.e->mu);
    engine::netUpkeepTick(*rig.e, now);
    now += 11'000'000'000;
  };
  const auto restart = [&] {
    engine::ChannelConfig next;
    {
      std::lock_guard lk(rig.e->mu);
      next = rig.e->channels.at(id)->cfg;
    }
    next.netBufMs = next.netBufMs == 250 ? 260 : 250;
    ASSERT_TRUE(engine::UpdateChannel(*rig.e, next));
    ASSERT_TRUE(netrig::waitFor(playing, 3s));
  };
  struct Seen {
    engine::netFormat fmt;
    std::string from;
    std::uint32_t only = 0;
  };
  const auto seen = [&] {
    std::lock_guard lk(rig.e->mu);
    const auto& ch = *rig.e->channels.at(id);
    return Seen{ch.net->fmt, ch.netFrom, ch.net->core.onlyFrom.load()};
  };
  const engine::netFormat stored{48000, 2, 24};
  tick();
  EXPECT_EQ(seen().fmt, stored) << "upkeep";
  restart();
  EXPECT_EQ(seen().fmt, stored) << "restart";
  EXPECT_EQ(seen().only, 0u) << "no announcement of its sender yet";

  announce(2, port);
  tick();
  EXPECT_EQ(seen().from, hostIP(2));
  EXPECT_EQ(seen().only, engine::parseIPv4(hostIP(2))->s_addr);
  restart();
  EXPECT_EQ(seen().fmt, stored) << "restart once its sender is known";
  EXPECT_EQ(seen().from, hostIP(2));
  EXPECT_EQ(seen().only, engine::parseIPv4(hostIP(2))->s_addr);
}

}  // namespace
