// A network channel end to end on loopback: start errors, a stream played
// through the strip into a bus on its virtual clock, and faults from the
// relay: what never arrives is counted exactly, what arrives late but within
// the buffer is played.
#include <gtest/gtest.h>

#include "engine/channel.h"

#include "net_rig.h"
#include "support/udp_relay.h"

namespace {

using namespace std::chrono_literals;
using netrig::Rig;
using netrig::ToneSender;

TEST(NetReceive, StartErrorsNameWhatIsWrong) {
  struct Case {
    const char* name;
    engine::ChannelConfig c;
    bool netOn;
    const char* want;
  };
  auto cfg = [](std::string name, std::string addr, std::int64_t port) {
    engine::ChannelConfig c;
    c.netName = std::move(name);
    c.netAddr = std::move(addr);
    c.netPort = port;
    return c;
  };
  const std::vector<Case> cases = {
      {"switched off", cfg("", "127.0.0.1", 5004), false, "netin: Netzwerk-Audio ist ausgeschaltet"},
      {"never announced", cfg("Bühne 1", "", 0), true, "netin: Stream \"Bühne 1\" noch nicht gefunden"},
      {"not an IPv4 address", cfg("", "stage.local", 5004), true, "netin: ungültige Adresse \"stage.local\""},
      {"port out of range", cfg("", "127.0.0.1", 70000), true, "netin: ungültiger Port 70000"},
  };
  for (const auto& k : cases) {
    Rig rig;
    if (!k.netOn) engine::SetNetEnabled(*rig.e, false);
    std::string err;
    const auto id = rig.addNet(k.c, &err);
    EXPECT_EQ(err, k.want) << k.name;
    // Listed, without data.
    const auto st = rig.status(id);
    ASSERT_TRUE(st.has_value()) << k.name;
    EXPECT_FALSE(st->running) << k.name;
  }
}

TEST(NetReceive, FormatAndHoldFollowTheConfiguration) {
  struct Case {
    std::int64_t rate, chans, bits;
    engine::netFormat want;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, {48000, 2, 24}},  {44100, 1, 16, {44100, 1, 16}}, {96000, 8, 20, {96000, 8, 24}},
      {1, 1000, 16, {8000, 64, 16}}, {-5, -1, 24, {48000, 2, 24}},
  };
  for (const auto& k : cases) {
    engine::ChannelConfig c;
    c.netRate = k.rate, c.netChans = k.chans, c.netBits = k.bits;
    EXPECT_EQ(engine::streamFormat(c), k.want) << k.rate << " " << k.chans << " " << k.bits;
  }
  // A third of the prefill, within 5..60 ms.
  EXPECT_EQ(engine::netRecvCore::holdNs(8192, 48000), 56'888'888);
  EXPECT_EQ(engine::netRecvCore::holdNs(768, 48000), 5'333'333);
  EXPECT_EQ(engine::netRecvCore::holdNs(100, 48000), 5'000'000);
  EXPECT_EQ(engine::netRecvCore::holdNs(1 << 20, 48000), 60'000'000);
}

TEST(NetReceive, PlaysTheStreamThroughTheStrip) {
  Rig rig;
  const std::uint16_t port = netpeer::freePort();
  engine::ChannelConfig c;
  c.netAddr = "127.0.0.1";
  c.netPort = port;
  std::string err;
  const auto id = rig.addNet(c, &err);
  ASSERT_EQ(err, "");
  ToneSender tx("127.0.0.1", port, {});
  tx.start();
  ASSERT_TRUE(netrig::waitFor([&] { return rig.tap->frames() > 2 * 48000; }, 10s));
  tx.stop();
  // A second in, the channel plays the sine at its level.
  const auto tone = netrig::readTone(rig.tap->buf, 48000, 96000);
  EXPECT_NEAR(tone.hz, 1000, 5);
  EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.02);
  const auto st = rig.status(id);
  ASSERT_TRUE(st && st->running);
  EXPECT_TRUE(st->ok);
  EXPECT_EQ(st->addr, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(st->lost, 0);
  EXPECT_GE(st->packets, tx.sent() - 2);  // the first one is the sender's probation
}

// Through the relay: drops are counted exactly, reordering within the hold
// loses nothing, duplicates change nothing. A packet that a loaded machine
// delayed beyond the hold is counted lost and then seen late; what was lost
// without arriving late is exactly what the relay dropped. Which packets the
// relay harms depends only on their order, and the test waits for every
// packet to be accounted for, not for some time, so a slow machine (or a
// sanitizer) changes how late packets come, never the counts.
TEST(NetReceive, FaultsFromTheRelayAreCountedExactly) {
  struct Case {
    const char* name;
    testsupport::RelayFaults f;
  };
  const std::vector<Case> cases = {
      {"loss", {.loss = 0.03, .seed = 7}},
      {"jitter reorders", {.jitter = 30ms, .seed = 8}},
      {"duplicates", {.duplicate = 0.05, .seed = 9}},
      {"all at once", {.loss = 0.03, .duplicate = 0.03, .jitter = 30ms, .seed = 10}},
  };
  constexpr std::int64_t kSent = 1500;
  for (const auto& k : cases) {
    Rig rig;
    const std::uint16_t port = netpeer::freePort();
    engine::ChannelConfig c;
    c.netAddr = "127.0.0.1";
    c.netPort = port;
    const auto id = rig.addNet(c);
    testsupport::RelayFaults f = k.f;
    f.faulty = 1200;  // and a clean end
    auto relay = testsupport::UdpRelay::start("127.0.0.1", 0, "127.0.0.1", port, f);
    ASSERT_TRUE(relay);
    ToneSender tx("127.0.0.1", relay->port(), {.count = kSent});
    tx.start();
    ASSERT_TRUE(netrig::waitFor(
        [&] {
          const auto rs = relay->stats();
          return rs.received == kSent && rs.queued == 0;
        },
        60s))
        << k.name;
    // One more packet behind everything the relay passed on: once it has
    // been played, every datagram before it has been read.
    ToneSender last("127.0.0.1", relay->port(), {.firstSeq = 1000 + kSent, .count = 1});
    last.start();
    std::optional<engine::NetInInfo> st;
    ASSERT_TRUE(netrig::waitFor(
        [&] {
          st = rig.status(id);
          return st && st->packets + st->lost == kSent;  // all but the probation packet
        },
        60s))
        << k.name;
    const auto rs = relay->stats();
    std::int64_t late = 0;
    {
      std::lock_guard lk(rig.e->mu);
      late = rig.e->channels.at(id)->net->core.late.load();
    }
    EXPECT_EQ(st->lost - late, rs.dropped) << k.name;
    EXPECT_EQ(st->packets + 1, kSent + 1 - rs.dropped - late) << k.name;  // + the probation packet
    if (k.f.jitter > 0ms) {
      EXPECT_GT(rs.reordered, 0) << k.name;
    }
    if (k.f.loss > 0) {
      EXPECT_GT(rs.dropped, 0) << k.name;
    }
  }
}

}  // namespace
