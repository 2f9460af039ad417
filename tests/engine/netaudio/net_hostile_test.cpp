// Network audio against a hostile neighbour with many addresses on the link
// (side B of a namespace pair, up to hundreds of addresses on one veth), one
// case per attack: each floods as the attack does and checks that the
// legitimate party beside it is still served; where a stream plays, by the
// tone it records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/channel.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_peers.h"
#include "engine/netaudio/netaudio_upkeep.h"
#include "engine/watchdog.h"
#include "net_hostile.h"
#include "net_rig.h"

using namespace std::chrono_literals;

namespace {

using namespace nethostile;
using testsupport::NetnsPair;
constexpr auto kHere = NetnsPair::A;
constexpr auto kLan = NetnsPair::B;


Datagrams subscribeOnly(std::size_t) { return {bytes(engine::kSubscribe)}; }

const Endpoint& sapGroup() {
  static const Endpoint g = at(std::string(engine::kSapGroup), engine::kSapPort);
  return g;
}

// The sender "Stage" on side B's own address: its announcements every
// `every` and its tone (our own packets), to `group`:`port`.
struct StageSender {
  StageSender(const testsupport::NetnsPair& ns, const std::string& group, int port, std::chrono::milliseconds every,
              netrig::ToneOptions tone = {})
      : announcer(
            socketsOn(ns, kLan, {NetnsPair::addr(kLan)}),
            [=](std::size_t) { return Datagrams{sapAnnouncement("Stage", NetnsPair::addr(kLan), 7, group, port)}; },
            sapGroup(), every) {
    NetnsPair::Enter b(ns, kLan);
    this->tone.emplace(group, static_cast<std::uint16_t>(port), tone);
    this->tone->start();
  }
  Flood announcer;
  std::optional<netrig::ToneSender> tone;
};

// The engine's watchdog while it lives (it starts a channel whose stream
// was not yet announced, every 2 s).
struct WatchdogRunning {
  explicit WatchdogRunning(engine::Engine& e) : stop(engine::StartWatchdog(e)) {}
  ~WatchdogRunning() { stop(); }
  WatchdogRunning(const WatchdogRunning&) = delete;
  WatchdogRunning& operator=(const WatchdogRunning&) = delete;
  std::function<void()> stop;
};

// A second bus of `rig` without a device, recording what it renders.
std::shared_ptr<netrig::RecTap> recordedBus(netrig::Rig& rig, int index, double seconds) {
  auto tap = std::make_shared<netrig::RecTap>(static_cast<std::size_t>(48000 * seconds));
  engine::BusConfig b;
  b.index = index;
  b.deviceId = "none";
  b.webOut = true;
  (void)engine::SetBus(*rig.e, b);
  engine::SetBusTap(*rig.e, index, tap);
  return tap;
}

// A steady 1 kHz tone at the sender's level in the 0.5 s of `tap` ending
// `endFrame`.
void expectTone(const netrig::RecTap& tap, std::size_t endFrame) {
  const auto t = netrig::readTone(tap.buf, endFrame - 24000, endFrame);
  EXPECT_NEAR(t.hz, 1000, 5);
  EXPECT_NEAR(t.rms, 0.5 / std::sqrt(2.0), 0.02);
}

class NetHostile : public testsupport::NetnsTest {
 public:
  struct Case {
    const char* name;
    void (NetHostile::*run)();
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  };

  // 20 addresses × 8 ports renew subscriptions twice a second: they get
  // the places open to them, but a listed peer and a neighbour holding no
  // place yet are still served within 2 s.
  void subscriptionFlood() {
    const auto hosts = ns_->addHosts(kLan, "10.213.0.100", 20);
    ASSERT_EQ(hosts.size(), 20u);
    ASSERT_TRUE(ns_->addAddr(kLan, "10.213.0.3/24"));
    PeersListed peers({"10.213.0.2"});
    FedSender s;
    ASSERT_TRUE(s.snd);
    Flood flood(socketsOn(*ns_, kLan, hosts, 8), subscribeOnly, s.to, 500ms);
    ASSERT_TRUE(settles([&] { return flood.rounds() >= 3; }));
    EXPECT_GE(s.snd->receivers(), engine::kMaxSubscribers - engine::kPeerPlaces) << "the flood holds its places";
    struct Listener {
      const char* ip;
      const char* who;
    } listeners[] = {{"10.213.0.2", "listed peer"}, {"10.213.0.3", "neighbour"}};
    for (const auto& l : listeners) {
      Flood receiver(socketsOn(*ns_, kLan, {l.ip}), subscribeOnly, s.to, 1s);
      EXPECT_TRUE(settles([&] { return receiver.packetsBack() > 0; }, 2s)) << l.who;
    }
    EXPECT_LE(s.snd->receivers(), engine::kMaxSubscribers);
  }

  // 20 addresses behind a router (not on a network of the sender) subscribe
  // and query: they get nothing, while a listed peer behind the same router
  // is served (so the way back works).
  void offLinkSubscriptions() {
    const auto hosts = ns_->addHosts(kLan, "10.214.0.1", 20, 32);
    ASSERT_EQ(hosts.size(), 20u);
    ASSERT_EQ(ns_->addHosts(kLan, "10.214.0.200", 1, 32).size(), 1u);
    ASSERT_TRUE(ns_->ip(kHere, "route add 10.214.0.0/24 via 10.213.0.2"));
    PeersListed peers({"10.214.0.200"});
    FedSender s;
    ASSERT_TRUE(s.snd);
    Flood flood(
        socketsOn(*ns_, kLan, hosts, 8),
        [](std::size_t) { return Datagrams{bytes(engine::kSubscribe), bytes(engine::kSdpQuery)}; }, s.to, 500ms);
    Flood peer(socketsOn(*ns_, kLan, {"10.214.0.200"}), subscribeOnly, s.to, 1s);
    EXPECT_TRUE(settles([&] { return peer.packetsBack() > 0; }, 2s));
    ASSERT_TRUE(settles([&] { return flood.rounds() >= 3; }));
    EXPECT_EQ(flood.packetsBack(), 0);
    EXPECT_EQ(s.snd->receivers(), 1);
  }

  // 60 addresses announce 64 streams each on the SAP group, again every
  // second: the directory is full, yet a stream a channel plays keeps its
  // place and a new computer's stream is listed within 2 s.
  void directoryFlood() {
    const auto hosts = ns_->addHosts(kLan, "10.213.0.100", 60);
    ASSERT_EQ(hosts.size(), 60u);
    ASSERT_TRUE(ns_->addAddr(kLan, "10.213.0.3/24"));
    engine::netDirectory dir;
    dir.ensureStarted();
    const Endpoint sap = at(std::string(engine::kSapGroup), engine::kSapPort);
    auto legit = socketsOn(*ns_, kLan, {"10.213.0.2", "10.213.0.3"});
    ASSERT_EQ(legit.size(), 2u);
    ASSERT_TRUE(settles([&] {
      (void)legit[0].sendTo(sapAnnouncement("Stage", "10.213.0.2", 1, "239.69.0.1", 5004), sap);
      return dir.size() == 1;
    }));
    const auto played = dir.holdEntry(dir.list().front().key);  // as a channel playing it does
    Flood flood(
        socketsOn(*ns_, kLan, hosts),
        [&](std::size_t h) {
          Datagrams all;
          for (std::uint32_t s = 0; s < engine::kMaxEntriesPerSource; ++s)
            all.push_back(sapAnnouncement(fmt::format("flood {}.{}", h, s), hosts[h],
                                       static_cast<std::uint32_t>(1000 + 64 * h + s), "239.69.0.2", 5004));
          return all;
        },
        sap, 1s);
    ASSERT_TRUE(settles([&] { return dir.size() == engine::kMaxDirectoryEntries; }, 5s));
    EXPECT_TRUE(settles(
        [&] {
          (void)legit[1].sendTo(sapAnnouncement("Late", "10.213.0.3", 2, "239.69.0.3", 5004), sap);
          return dir.byName("Late").has_value();
        },
        2s));
    const auto all = dir.list();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& x) { return x.name == "Stage"; }));
    EXPECT_LE(dir.size(), engine::kMaxDirectoryEntries);
  }

  // Another address announces the name of a stream a channel plays, under
  // its own session and more often: the channel stays with its sender when
  // it restarts and when that sender falls silent for a moment; it moves only
  // once the sender has withdrawn its stream.
  void nameTakeover() {
    ASSERT_EQ(ns_->addHosts(kLan, "10.213.0.50", 1).size(), 1u);
    netrig::Rig rig;
    const Endpoint sap = at(std::string(engine::kSapGroup), engine::kSapPort);
    const int mine = netpeer::freePort(), theirs = netpeer::freePort();
    const std::string here = NetnsPair::addr(kHere);
    auto stage = [&](int port) { return here + ":" + std::to_string(port); };
    auto sender = std::make_unique<Flood>(
        socketsOn(*ns_, kLan, {"10.213.0.2"}),
        [&](std::size_t) { return Datagrams{sapAnnouncement("Stage", "10.213.0.2", 7, here, mine)}; }, sap, 500ms);
    ASSERT_TRUE(settles([&] { return engine::netDir().byName("Stage").has_value(); }));
    std::optional<netrig::ToneSender> tone;
    {
      NetnsPair::Enter b(*ns_, kLan);
      tone.emplace(here, static_cast<std::uint16_t>(mine), netrig::ToneOptions{});
    }
    tone->start();
    engine::ChannelConfig c;
    c.netName = "Stage";
    std::string err;
    const auto id = rig.addNet(c, &err);
    ASSERT_EQ(err, "");
    const auto addr = [&] { return rig.status(id)->addr; };
    const auto playing = [&] { return rig.status(id)->ok; };
    ASSERT_TRUE(settles(playing));

    Flood attacker(
        socketsOn(*ns_, kLan, {"10.213.0.50"}),
        [&](std::size_t) { return Datagrams{sapAnnouncement("Stage", "10.213.0.50", 666, here, theirs)}; }, sap,
        100ms);
    ASSERT_TRUE(settles([&] {
      const auto latest = engine::netDir().byName("Stage");
      return latest && latest->port == theirs;
    }));

    // The channel's source restarts (a new buffer length).
    {
      std::lock_guard lk(rig.e->mu);
      c = rig.e->channels.at(id)->cfg;
    }
    c.netBufMs = 250;
    ASSERT_TRUE(engine::UpdateChannel(*rig.e, c));
    EXPECT_EQ(addr(), stage(mine)) << "restart";
    EXPECT_TRUE(settles(playing));

    // The sender falls silent for a moment (its clock jumped, a link
    // flapped) while it still announces.
    std::int64_t now = engine::monoNs() + 11'000'000'000;
    auto tick = [&] {
      std::lock_guard lk(rig.e->mu);
      engine::netUpkeepTick(*rig.e, now);
      now += 11'000'000'000;
    };
    tone->stop();
    ASSERT_TRUE(settles([&] { return !playing(); }));
    tick();
    EXPECT_EQ(addr(), stage(mine)) << "silent";

    // The sender withdraws its stream: now the name leads elsewhere.
    sender.reset();
    auto bye = socketsOn(*ns_, kLan, {"10.213.0.2"});
    ASSERT_TRUE(settles([&] {
      (void)bye[0].sendTo(sapAnnouncement("Stage", "10.213.0.2", 7, here, mine, true), sap);
      const auto only = engine::netDir().byName("Stage");
      return only && only->port == theirs && engine::netDir().list().size() == 1;
    }));
    // (At the first upkeep attempt after the task has taken the fresh socket
    // the silence gave it.)
    EXPECT_TRUE(settles([&] {
      tick();
      return addr() == stage(theirs);
    })) << "gone";
  }

  // Subscriptions of crowds along the other dimensions: 40 addresses with
  // one place each, renewing every second (wider than the places open to
  // neighbours); 24 renewing only every 3 s (slower than a receiver); and
  // 48 in three turns, each address renewing every 3 s. The places stay
  // bounded and a listed peer is served within 2 s; a crowd no larger than
  // the places, whose places go stale between renewals, gives one up to a
  // neighbour holding none. (A crowd that outnumbers the places keeps
  // unlisted neighbours out, or nearly: a subscription is one unanswered
  // datagram; see the README.)
  void subscriptionCrowds() {
    struct Crowd {
      const char* what;
      int addresses;
      int turns;  // the crowd renews in this many turns, one a second
      std::chrono::milliseconds every;
      bool neighbourServed;
    };
    const Crowd crowds[] = {
        {"40 addresses renewing every second", 40, 1, 1000ms, false},
        {"24 addresses renewing every 3 s", 24, 1, 3000ms, true},
        {"48 addresses in three turns", 48, 3, 3000ms, false},
    };
    const auto hosts = ns_->addHosts(kLan, "10.213.0.100", 48);
    ASSERT_EQ(hosts.size(), 48u);
    ASSERT_TRUE(ns_->addAddr(kLan, "10.213.0.3/24"));
    PeersListed peers({"10.213.0.2"});
    for (const auto& c : crowds) {
      SCOPED_TRACE(c.what);
      FedSender s;
      ASSERT_TRUE(s.snd);
      std::vector<std::unique_ptr<Flood>> turns;
      const int per = c.addresses / c.turns;
      for (int t = 0; t < c.turns; ++t) {
        if (t > 0) std::this_thread::sleep_for(c.every / c.turns);
        const std::vector<std::string> mine(hosts.begin() + t * per, hosts.begin() + (t + 1) * per);
        turns.push_back(std::make_unique<Flood>(socketsOn(*ns_, kLan, mine), subscribeOnly, s.to, c.every));
      }
      ASSERT_TRUE(settles([&] { return turns.back()->rounds() >= 2; }, 8s));
      Flood peer(socketsOn(*ns_, kLan, {"10.213.0.2"}), subscribeOnly, s.to, 1s);
      EXPECT_TRUE(settles([&] { return peer.packetsBack() > 0; }, 2s)) << "listed peer";
      if (c.neighbourServed) {
        Flood neighbour(socketsOn(*ns_, kLan, {"10.213.0.3"}), subscribeOnly, s.to, 1s);
        EXPECT_TRUE(settles([&] { return neighbour.packetsBack() > 0; }, 4s)) << "neighbour";
      }
      EXPECT_LE(s.snd->receivers(), engine::kMaxSubscribers);
    }
  }

  // 800 addresses announce one stream each on the SAP group, as forged
  // sources do, and go on announcing: the directory is full. A new computer
  // then announces "Stage", which a channel set to receive it by name waits
  // for: within 20 s it is listed and its tone recorded, and it keeps
  // playing while the crowd goes on. The crowd announces every 5 s (as
  // senders do), or every second from half of its addresses in turn.
  void crowdedDirectory() {
    struct Crowd {
      const char* what;
      int turns;
      std::chrono::milliseconds every;  // per address
    };
    const Crowd crowds[] = {{"every 5 s", 1, 5000ms}, {"every second, half of them in turn", 2, 2000ms}};
    constexpr int kAddresses = 800;
    const auto hosts = ns_->hosts(kLan, kAddresses);
    ASSERT_EQ(hosts.size(), static_cast<std::size_t>(kAddresses));
    const std::string group = "239.69.0.3";
    for (const auto& c : crowds) {
      SCOPED_TRACE(c.what);
      netrig::Rig rig(60);
      WatchdogRunning watchdog(*rig.e);
      engine::ChannelConfig stage;
      stage.netName = "Stage";
      const auto id = rig.addNet(stage);
      std::vector<std::unique_ptr<Flood>> turns;
      const int per = kAddresses / c.turns;
      for (int t = 0; t < c.turns; ++t) {
        if (t > 0) std::this_thread::sleep_for(c.every / c.turns);
        const std::vector<std::string> mine(hosts.begin() + t * per, hosts.begin() + (t + 1) * per);
        turns.push_back(std::make_unique<Flood>(
            socketsOn(*ns_, kLan, mine),
            [&, t, per](std::size_t i) {
              const int h = t * per + static_cast<int>(i);
              return Datagrams{sapAnnouncement(fmt::format("flood {}", h), hosts[static_cast<std::size_t>(h)],
                                               static_cast<std::uint32_t>(1000 + h), "239.69.0.2", 5004)};
            },
            sapGroup(), c.every));
      }
      ASSERT_TRUE(settles([&] { return engine::netDir().size() == engine::kMaxDirectoryEntries; }, 10s));
      ASSERT_FALSE(rig.status(id)->running);

      const auto t0 = std::chrono::steady_clock::now();
      StageSender sender(*ns_, group, netpeer::freePort(), 5s);
      std::size_t from = 0;
      EXPECT_TRUE(settles(
          [&] {
            const auto st = rig.status(id);
            if (!st->running || !st->ok) return false;
            if (from == 0) from = rig.tap->frames();
            return rig.tap->frames() > from + 48000;
          },
          20s))
          << "not played within 20 s";
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
      std::printf("[hostile] crowd %s: \"Stage\" played %.1f s after its first announcement\n", c.what, took.count());
      if (from == 0) continue;
      expectTone(*rig.tap, rig.tap->frames());
      // It keeps its place and plays on while the crowd goes on.
      std::this_thread::sleep_for(c.every + 1s);
      EXPECT_TRUE(rig.status(id)->ok);
      EXPECT_TRUE(engine::netDir().byName("Stage"));
      expectTone(*rig.tap, rig.tap->frames());
    }
  }

  // A third host sends packets carrying the playing stream's SSRC to its
  // group, two every half second with sequence numbers far ahead, as the
  // attack does (a multicast socket takes any source). The tone recorded
  // from the attacked stream breaks no more than that of a second stream of
  // the same sender, which the attack leaves alone, recorded at the same
  // time on another bus.
  void borrowedSsrc() {
    ASSERT_EQ(ns_->addHosts(kLan, "10.213.0.50", 1).size(), 1u);
    netrig::Rig rig(30);
    const auto refTap = recordedBus(rig, 1, 30);
    const std::string group = "239.69.0.3", refGroup = "239.69.0.4";
    const int port = netpeer::freePort(), refPort = netpeer::freePort();
    const std::array<std::uint8_t, 4> ssrc{1, 2, 3, 4};
    StageSender stage(*ns_, group, port, 500ms, {.ssrc = ssrc});
    Flood booth(
        socketsOn(*ns_, kLan, {NetnsPair::addr(kLan)}),
        [&](std::size_t) { return Datagrams{sapAnnouncement("Booth", NetnsPair::addr(kLan), 8, refGroup, refPort)}; },
        sapGroup(), 500ms);
    std::optional<netrig::ToneSender> boothTone;
    {
      NetnsPair::Enter b(*ns_, kLan);
      boothTone.emplace(refGroup, static_cast<std::uint16_t>(refPort), netrig::ToneOptions{.ssrc = {5, 6, 7, 8}});
    }
    boothTone->start();
    ASSERT_TRUE(settles([&] { return engine::netDir().list().size() == 2; }));
    engine::ChannelConfig c;
    c.netName = "Stage";
    const auto attacked = rig.addNet(c);
    c.netName = "Booth";
    const auto reference = rig.addNet(c, nullptr, 1);
    ASSERT_TRUE(settles([&] { return rig.status(attacked)->ok && rig.status(reference)->ok; }));

    auto third = socketsOn(*ns_, kLan, {"10.213.0.50"});
    ASSERT_EQ(third.size(), 1u);
    const Endpoint to = at(group, port);
    std::jthread attack([&](std::stop_token st) {
      std::vector<float> silence(2 * engine::kMulticastFrames, 0.0f);
      std::vector<std::uint8_t> pkt(engine::rtpPacketSize(engine::kMulticastFrames));
      for (std::uint16_t seq = 40000; !st.stop_requested(); seq = static_cast<std::uint16_t>(seq + 2)) {
        for (int k = 0; k < 2; ++k) {
          const auto n = engine::buildRTP(static_cast<std::uint16_t>(seq + k), 0, ssrc, silence, pkt);
          (void)third[0].sendTo(std::span<const std::uint8_t>(pkt.data(), n), to);
        }
        std::this_thread::sleep_for(500ms);
      }
    });
    std::this_thread::sleep_for(1s);
    const std::size_t from = rig.tap->frames(), refFrom = refTap->frames();
    constexpr std::size_t kWindow = 8 * 48000;
    ASSERT_TRUE(settles([&] { return rig.tap->frames() > from + kWindow && refTap->frames() > refFrom + kWindow; },
                        15s));
    attack.request_stop();
    const int breaks = netrig::toneBreaks(rig.tap->buf, from, from + kWindow);
    const int refBreaks = netrig::toneBreaks(refTap->buf, refFrom, refFrom + kWindow);
    EXPECT_LE(breaks, refBreaks) << "the attacked stream broke " << breaks << " times, the reference " << refBreaks;
    expectTone(*rig.tap, from + kWindow);
  }

  // Another host announces the name of the stream a channel plays on the
  // same destination, in another format (8 kHz mono) and more often: the
  // channel's source restarts and it keeps its sender's format and tone.
  void sameNameAndDestination() {
    ASSERT_EQ(ns_->addHosts(kLan, "10.213.0.50", 1).size(), 1u);
    netrig::Rig rig;
    const std::string group = "239.69.0.3";
    const int port = netpeer::freePort();
    StageSender stage(*ns_, group, port, 500ms);
    ASSERT_TRUE(settles([&] { return engine::netDir().byName("Stage").has_value(); }));
    engine::ChannelConfig c;
    c.netName = "Stage";
    std::string err;
    const auto id = rig.addNet(c, &err);
    ASSERT_EQ(err, "");
    ASSERT_TRUE(settles([&] { return rig.status(id)->ok; }));

    Flood other(
        socketsOn(*ns_, kLan, {"10.213.0.50"}),
        [&](std::size_t) {
          return Datagrams{sapAnnouncement("Stage", "10.213.0.50", 666, group, port, false, 8000, 1)};
        },
        sapGroup(), 100ms);
    ASSERT_TRUE(settles([&] {
      const auto latest = engine::netDir().byName("Stage");
      return latest && latest->rate == 8000;
    }));
    {
      std::lock_guard lk(rig.e->mu);
      c = rig.e->channels.at(id)->cfg;
    }
    c.netBufMs = 250;
    ASSERT_TRUE(engine::UpdateChannel(*rig.e, c));
    {
      std::lock_guard lk(rig.e->mu);
      const auto& ch = *rig.e->channels.at(id);
      ASSERT_TRUE(ch.net);
      EXPECT_EQ(ch.cfg.netRate, 48000);
      EXPECT_EQ(ch.cfg.netChans, 2);
      EXPECT_EQ(ch.net->fmt, (engine::netFormat{48000, 2, 24}));
    }
    ASSERT_TRUE(settles([&] { return rig.status(id)->ok; }));
    const std::size_t from = rig.tap->frames();
    ASSERT_TRUE(settles([&] { return rig.tap->frames() > from + 48000; }));
    expectTone(*rig.tap, from + 48000);
  }

 protected:
  template <class F>
  static bool settles(F f, std::chrono::milliseconds limit = 3s) {
    return netrig::waitFor(f, limit);
  }
};

class NetHostileCases : public NetHostile, public testing::WithParamInterface<NetHostile::Case> {};

TEST_P(NetHostileCases, LegitimatePeersStayServed) { (this->*GetParam().run)(); }

INSTANTIATE_TEST_SUITE_P(Lan, NetHostileCases,
                         testing::Values(NetHostile::Case{"SubscriptionFlood", &NetHostile::subscriptionFlood},
                                         NetHostile::Case{"OffLinkSubscriptions", &NetHostile::offLinkSubscriptions},
                                         NetHostile::Case{"DirectoryFlood", &NetHostile::directoryFlood},
                                         NetHostile::Case{"NameTakeover", &NetHostile::nameTakeover},
                                         NetHostile::Case{"SubscriptionCrowds", &NetHostile::subscriptionCrowds},
                                         NetHostile::Case{"CrowdedDirectory", &NetHostile::crowdedDirectory},
                                         NetHostile::Case{"BorrowedSsrc", &NetHostile::borrowedSsrc},
                                         NetHostile::Case{"SameNameAndDestination",
                                                          &NetHostile::sameNameAndDestination}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
