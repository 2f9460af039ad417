// A direct stream's subscriber table in fake time: who may subscribe, how
// long a subscription lives, the limits that keep a flood of (possibly
// spoofed) control datagrams from growing the table or the answers, and who
// gives way when a crowd of hosts holds every place.
#include "engine/netaudio/netaudio_subscriptions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "net_hostile.h"

using namespace std::chrono_literals;

namespace {

using engine::Endpoint;
using Clock = std::chrono::steady_clock;
using nethostile::PeersListed;

Endpoint at(const std::string& ip, std::uint16_t port = 4000) { return {*engine::parseIPv4(ip), port}; }

engine::ipNet net(const char* ip, int bits) {
  return {engine::parseIPv4(ip)->s_addr, htonl(bits ? ~0u << (32 - bits) : 0)};
}

// The networks of this "host": its LAN 10/8, a second one, a public one,
// loopback and link-local.
std::vector<engine::ipNet> lan() {
  return {net("10.0.0.0", 8), net("192.168.1.0", 24), net("198.51.100.0", 24), net("127.0.0.0", 8),
          net("169.254.0.0", 16)};
}


std::span<const std::uint8_t> text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(NetSubscriptions, WhoSubscribesAndForHowLong) {
  struct Case {
    const char* what;
    std::string datagram;
    const char* from;
    int live;
  } cases[] = {
      {"private", "SOVSUB1", "192.168.1.20", 1},
      {"link-local", "SOVSUB1", "169.254.7.7", 1},
      {"loopback", "SOVSUB1", "127.0.0.1", 1},
      {"private behind a router", "SOVSUB1", "192.168.2.20", 0},
      {"private behind a router, listed peer", "SOVSUB1", "172.16.0.9", 1},
      {"overlay address, listed peer", "SOVSUB1", "100.64.0.9", 1},
      {"public source on a network of this host", "SOVSUB1", "198.51.100.5", 0},
      {"public source", "SOVSUB1", "203.0.113.5", 0},
      {"multicast source", "SOVSUB1", "239.1.1.1", 0},
      {"with a newline", "SOVSUB1\n", "10.0.0.2", 0},
      {"other text", "SOVSUB2", "10.0.0.2", 0},
  };
  const Clock::time_point t0{};
  PeersListed peers({"172.16.0.9", "100.64.0.9"});
  for (const auto& c : cases) {
    engine::subscriptions s(lan);
    EXPECT_FALSE(s.onDatagram(text(c.datagram), at(c.from), t0));
    EXPECT_EQ(s.live(t0), c.live) << c.what;
  }

  engine::subscriptions s(lan);
  s.onDatagram(text("SOVSUB1"), at("10.0.0.2", 1), t0);
  s.onDatagram(text("SOVSUB1"), at("10.0.0.2", 2), t0);
  s.onDatagram(text("SOVSUB1"), at("10.0.0.2", 1), t0 + 4s);  // renewed
  EXPECT_EQ(s.live(t0 + 5s), 2);
  EXPECT_EQ(s.live(t0 + 6s), 1);
  EXPECT_EQ(s.targets(t0 + 6s), std::vector<Endpoint>{at("10.0.0.2", 1)});
  s.onDatagram(text("SOVBYE1"), at("10.0.0.2", 1), t0 + 6s);
  EXPECT_EQ(s.live(t0 + 6s), 0);
  EXPECT_TRUE(s.targets(t0 + 6s).empty());
}

TEST(NetSubscriptions, LimitsPerSourceAndInAll) {
  const Clock::time_point t0{};
  engine::subscriptions s(lan);
  // At most 4 subscribers on one address (32 ports of one host took every
  // place), 32 in all.
  for (std::uint16_t p = 1; p <= 32; ++p) s.onDatagram(text("SOVSUB1"), at("10.0.0.2", p), t0);
  EXPECT_EQ(s.live(t0), engine::kMaxSubscribersPerHost);
  for (int h = 1; h <= 10; ++h)
    for (std::uint16_t p = 1; p <= 4; ++p) s.onDatagram(text("SOVSUB1"), at(fmt::format("10.0.1.{}", h), p), t0);
  EXPECT_EQ(s.live(t0), engine::kMaxSubscribers);

  // 50 datagrams per second per source: the 51st is not heard.
  engine::subscriptions r(lan);
  for (int i = 0; i < engine::kControlPerSecond; ++i) r.onDatagram(text("SOVBYE1"), at("10.0.0.3"), t0);
  r.onDatagram(text("SOVSUB1"), at("10.0.0.3"), t0 + 999ms);
  EXPECT_EQ(r.live(t0 + 999ms), 0);
  r.onDatagram(text("SOVSUB1"), at("10.0.0.4"), t0 + 999ms);  // another source is
  EXPECT_EQ(r.live(t0 + 999ms), 1);
  r.onDatagram(text("SOVSUB1"), at("10.0.0.3"), t0 + 1s);  // a new second
  EXPECT_EQ(r.live(t0 + 1s), 2);

  // One announcement per second per source.
  engine::subscriptions q(lan);
  struct Query {
    const char* from;
    Clock::duration when;
    bool answered;
  } queries[] = {{"10.0.0.5", 0s, true},     {"10.0.0.5", 500ms, false}, {"10.0.0.6", 500ms, true},
                 {"10.0.0.5", 1s, true},     {"10.0.0.5", 1999ms, false}, {"8.8.8.8", 5s, false}};
  for (const auto& x : queries)
    EXPECT_EQ(q.onDatagram(text("SOVSDP1"), at(x.from), t0 + x.when), x.answered) << x.from;

  // The rate table stays bounded under many sources at once.
  engine::subscriptions m(lan);
  for (int i = 0; i < 2000; ++i)
    m.onDatagram(text("SOVSDP1"), at(fmt::format("10.1.{}.{}", i / 250, i % 250)), t0);
  EXPECT_LE(m.trackedSources(), engine::kMaxRateSources);
  // Fresh sources filling the table do not keep a newcomer out.
  m.onDatagram(text("SOVSUB1"), at("10.2.0.1"), t0 + 1s);
  EXPECT_EQ(m.live(t0 + 1s), 1);
}

// 20 hosts × 8 ports renewing twice a second share the places open to them
// evenly; a neighbour holding none still gets one and keeps it, listed peers
// get the places kept for them and then a neighbour's, and a subscriber
// that stopped renewing is the first to give way.
TEST(NetSubscriptions, ACrowdOfHostsSharesThePlaces) {
  PeersListed peers({"10.0.9.1", "10.0.9.2", "10.0.9.3"});
  engine::subscriptions s(lan);
  Clock::time_point now{};
  const auto subscribe = [&](const std::string& ip, int ports) {
    for (std::uint16_t p = 1; p <= ports; ++p) s.onDatagram(text("SOVSUB1"), at(ip, p), now);
  };
  const auto flood = [&] {
    for (int h = 1; h <= 20; ++h) subscribe(fmt::format("10.0.1.{}", h), 8);
  };
  const auto held = [&](const std::string& ip) {
    const auto t = s.targets(now);
    return std::count_if(t.begin(), t.end(), [&](const Endpoint& e) { return e.ipText() == ip; });
  };
  for (int round = 0; round < 4; ++round, now += 500ms) flood();
  const int forNeighbours = engine::kMaxSubscribers - engine::kPeerPlaces;
  EXPECT_EQ(s.live(now), forNeighbours);
  for (int h = 1; h <= 20; ++h) {
    const auto n = held(fmt::format("10.0.1.{}", h));
    EXPECT_TRUE(n == 1 || n == 2) << h << ": " << n;
  }

  subscribe("10.0.2.1", 1);
  flood();
  EXPECT_EQ(held("10.0.2.1"), 1);
  EXPECT_EQ(s.live(now), forNeighbours);

  subscribe("10.0.9.1", 4);
  subscribe("10.0.9.2", 4);
  EXPECT_EQ(s.live(now), engine::kMaxSubscribers);
  subscribe("10.0.9.3", 1);
  EXPECT_EQ(held("10.0.9.3"), 1);
  EXPECT_EQ(held("10.0.9.1"), 4);
  EXPECT_EQ(s.live(now), engine::kMaxSubscribers);

  // The neighbour falls silent: after 2 s without renewal its place goes to
  // the flood, whose hosts could not take it while it renewed.
  for (int round = 0; round < 5; ++round) {
    now += 500ms;
    flood();
    for (const auto& [peer, ports] : {std::pair{"10.0.9.1", 4}, std::pair{"10.0.9.2", 4}, std::pair{"10.0.9.3", 1}})
      subscribe(peer, ports);
  }
  EXPECT_EQ(held("10.0.2.1"), 0);
  EXPECT_EQ(s.live(now), engine::kMaxSubscribers);
}

}  // namespace
