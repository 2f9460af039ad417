// The socket rules of network audio between two network namespaces: a group
// receiver hears its own group only, multicast leaves on the veth and not on
// loopback, buffer sizes are read back, control sources are classified, and
// the networks this host is on follow its interfaces.
#include "engine/netaudio/netaudio_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "engine/netaudio/netaudio_onlink.h"
#include "support/netns.h"

using namespace std::chrono_literals;

namespace {

using engine::Endpoint;
using engine::UdpSocket;
using testsupport::NetnsPair;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string readText(UdpSocket& s, std::chrono::milliseconds wait) {
  std::vector<std::uint8_t> b(64);
  std::size_t n = 0;
  Endpoint from;
  if (s.recvFrom(b, wait, n, from) != UdpSocket::Read::Data) return "";
  return std::string(b.begin(), b.begin() + static_cast<long>(n));
}

Endpoint ep(const char* ip, std::uint16_t port) { return {*engine::parseIPv4(ip), port}; }

TEST(NetSocket, ParsesEndpointsAndClassifiesSources) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"10.0.0.1:5004", true},  {"10.0.0.1:0", false}, {"10.0.0.1:65536", false},
               {"host:5004", false},     {"10.0.0.1", false},   {"10.0.0.1:50x", false},
               {"::1:5004", false}};
  for (const auto& c : cases) EXPECT_EQ(engine::parseEndpoint(c.text).has_value(), c.ok) << c.text;

  struct Src {
    const char* ip;
    bool local;
  } srcs[] = {{"10.1.2.3", true},    {"172.16.0.1", true}, {"172.31.255.255", true},
              {"172.32.0.1", false}, {"192.168.1.1", true}, {"192.169.0.1", false},
              {"169.254.3.4", true}, {"127.0.0.2", true},   {"8.8.8.8", false},
              {"100.64.0.1", false}, {"239.1.2.3", false}};
  for (const auto& s : srcs) EXPECT_EQ(engine::isLocalSource(*engine::parseIPv4(s.ip)), s.local) << s.ip;
}

TEST(NetSocket, BufferSizeIsReadBackAndShortGrantsAreTold) {
  auto s = UdpSocket::open();
  ASSERT_TRUE(s);
  testing::internal::CaptureStdout();
  const auto small = engine::setSocketBuffer(s->fd(), true, 65536, "t");
  const auto huge = engine::setSocketBuffer(s->fd(), false, 1 << 30, "t");
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(small.granted, 65536);
  EXPECT_FALSE(small.short_());
  EXPECT_TRUE(huge.short_());
  EXPECT_GT(huge.granted, 0);
  EXPECT_EQ(said, "[t] receive buffer: asked 1073741824 bytes, the system granted " +
                      std::to_string(huge.granted) + " (raise net.core.rmem_max)\n");
}

using NetSocketNs = testsupport::NetnsTest;

// Two receivers on one port, different groups, in the same process: each
// hears its own group only; the sender on the other side reaches them
// across the veth with its own address as source.
TEST_F(NetSocketNs, GroupReceiverHearsOnlyItsGroupAcrossTheVeth) {
  std::optional<UdpSocket> g1, g2;
  {
    NetnsPair::Enter in(*ns_, NetnsPair::B);
    ASSERT_TRUE(in.ok());
    auto a = engine::openGroupReceiver(*engine::parseIPv4("239.69.1.1"), 5004);
    auto b = engine::openGroupReceiver(*engine::parseIPv4("239.69.1.2"), 5004);
    ASSERT_TRUE(a) << a.error().text;
    ASSERT_TRUE(b) << b.error().text;
    g1.emplace(std::move(*a));
    g2.emplace(std::move(*b));
  }
  auto tx = engine::openConnected(ep("239.69.1.1", 5004));
  ASSERT_TRUE(tx) << tx.error().text;
  EXPECT_EQ(tx->local().ipText(), NetnsPair::addr(NetnsPair::A));
  ASSERT_TRUE(tx->send(bytes("one")));
  EXPECT_EQ(readText(*g1, 2s), "one");
  EXPECT_EQ(readText(*g2, 200ms), "");
}

// Local addresses, the outbound address and the interface choice inside a
// namespace whose only multicast interface is the veth.
TEST_F(NetSocketNs, HostAddressesAndOutboundInterface) {
  const auto ips = engine::localIPs();
  EXPECT_TRUE(ips.count("10.213.0.1"));
  EXPECT_TRUE(ips.count("127.0.0.1"));
  EXPECT_EQ(engine::ipText(engine::outboundIP()), "10.213.0.1");
  EXPECT_TRUE(engine::ifaceHasIPv4("sv0"));
  EXPECT_FALSE(engine::ifaceHasIPv4("nosuchif0"));
  EXPECT_NE(engine::multicastIface(), 0u);
}

// The networks this host is on: each interface's prefix and the far end of
// a point-to-point link; an address added later counts from the next miss a
// second on, one removed no longer counts after the next periodic read.
TEST_F(NetSocketNs, OnLinkNetworksFollowTheInterfaces) {
  ASSERT_TRUE(ns_->ip(NetnsPair::A, "tuntap add dev tun7 mode tun"));
  ASSERT_TRUE(ns_->ip(NetnsPair::A, "addr add 10.99.0.1 peer 10.99.0.2 dev tun7"));
  ASSERT_TRUE(ns_->ip(NetnsPair::A, "link set tun7 up"));
  engine::onLinkNets nets;
  const std::chrono::steady_clock::time_point t0{};
  struct Case {
    const char* ip;
    bool onLink;
  } cases[] = {{"10.213.0.77", true}, {"127.0.0.5", true}, {"10.99.0.2", true},
               {"10.99.0.3", false},  {"10.214.0.1", false}};
  for (const auto& c : cases) EXPECT_EQ(nets.contains(*engine::parseIPv4(c.ip), t0), c.onLink) << c.ip;

  const in_addr later = *engine::parseIPv4("10.215.0.9");
  ASSERT_TRUE(ns_->addAddr(NetnsPair::A, "10.215.0.1/24"));
  EXPECT_FALSE(nets.contains(later, t0 + 500ms));
  EXPECT_TRUE(nets.contains(later, t0 + 1s));
  ASSERT_TRUE(ns_->ip(NetnsPair::A, "addr del 10.215.0.1/24 dev sv0"));
  EXPECT_TRUE(nets.contains(later, t0 + 5s));
  EXPECT_FALSE(nets.contains(later, t0 + 6s));
}

}  // namespace
