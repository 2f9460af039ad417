// Network audio against a hostile neighbour with many addresses on the link
// (side B of a namespace pair, tens of addresses on one veth), one case per
// attack: each floods as the attack does and checks that the legitimate
// party beside it is still served.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_peers.h"
#include "engine/netaudio/netaudio_upkeep.h"
#include "net_hostile.h"
#include "net_rig.h"

using namespace std::chrono_literals;

namespace {

using namespace nethostile;
using testsupport::NetnsPair;
constexpr auto kHere = NetnsPair::A;
constexpr auto kLan = NetnsPair::B;


Datagrams subscribeOnly(std::size_t) { return {bytes(engine::kSubscribe)}; }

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
  // second: the directory is full, yet a stream listed before keeps its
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
      return dir.byName("Stage").has_value();
    }));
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
    EXPECT_TRUE(dir.byName("Stage"));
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
                                         NetHostile::Case{"NameTakeover", &NetHostile::nameTakeover}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
