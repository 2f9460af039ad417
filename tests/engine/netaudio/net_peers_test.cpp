// Sender peers: the list as stored, where queries go, and which answers
// become directory entries.
#include "engine/netaudio/netaudio_peers.h"

#include <gtest/gtest.h>

#include "engine/netaudio/netaudio_directory.h"

namespace {

std::vector<std::uint8_t> announcement(bool direct, bool deletion = false) {
  engine::SdpParams p;
  p.name = "Bühne";
  p.origin = "10.0.0.9";
  p.addr = "10.0.0.9";
  p.port = 5012;
  p.rate = 48000;
  p.sessionId = 77;
  p.framesPerPacket = direct ? engine::kDirectFrames : engine::kMulticastFrames;
  p.direct = direct;
  return engine::buildSAP("10.0.0.9", 77, engine::buildSDP(p), deletion);
}

TEST(NetPeers, ListIsTrimmedInTheGivenOrder) {
  // Cleaning trims whitespace and drops empty or blank entries, but keeps the given order and
  // keeps duplicates.
  EXPECT_EQ(engine::cleanPeers({"  b.example ", "", "\t", "a:5011", "b.example"}),
            (std::vector<std::string>{"b.example", "a:5011", "b.example"}));
  struct Case {
    const char* entry;
    const char* host;
    int port;
  };
  // splitPeer gives port 0 when there is no port, the port is not a number, or the port is above
  // 65535. Brackets are stripped, and a bare IPv6 text with several colons stays whole as the
  // host.
  const std::vector<Case> cases = {
      {"stage", "stage", 0},          {"stage:5012", "stage", 5012}, {"10.0.0.2:x", "10.0.0.2", 0},
      {"[10.0.0.2]:5013", "10.0.0.2", 5013}, {"fe80::1", "fe80::1", 0}, {"stage:70000", "stage", 0},
  };
  for (const auto& c : cases) {
    const auto s = engine::splitPeer(c.entry);
    EXPECT_EQ(s.host, c.host) << c.entry;
    EXPECT_EQ(s.port, c.port) << c.entry;
  }
}

TEST(NetPeers, TargetsAreOnePortOrTheSixteenSenderPorts) {
  // ":5012" has no host and adds neither a target nor an address.
  const auto found = engine::lookUpPeers({"127.0.0.1", "127.0.0.2:6000", ":5012"});
  const auto& t = found.targets;
  EXPECT_EQ(found.addrs, (std::set<std::uint32_t>{engine::parseIPv4("127.0.0.1")->s_addr,
                                                  engine::parseIPv4("127.0.0.2")->s_addr}));
  // 17 = the sixteen sender ports 5010 to 5025 for the entry without a port, plus the single port
  // given for 127.0.0.2.
  ASSERT_EQ(t.size(), 17u);
  EXPECT_EQ(t.front().text(), "127.0.0.1:5010");
  EXPECT_EQ(t[15].text(), "127.0.0.1:5025");
  EXPECT_EQ(t[16].text(), "127.0.0.2:6000");
}

TEST(NetPeers, OnlyDirectAnnouncementsBecomeEntries) {
  const auto from = *engine::parseEndpoint("192.168.1.20:5014");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    bool want;
  };
  const std::vector<Case> cases = {
      {"direct stream", announcement(true), true},
      {"multicast stream", announcement(false), false},
      {"deletion", announcement(true, true), false},
      {"not SAP", {'S', 'O', 'V', 'S', 'D', 'P', '1'}, false},
  };
  for (const auto& c : cases) {
    // Only a direct announcement that is not a deletion yields an entry. Multicast streams,
    // deletions and non-SAP datagrams give nothing.
    const auto s = engine::peerAnswer(c.datagram, from);
    ASSERT_EQ(s.has_value(), c.want) << c.name;
    if (!s) continue;
    // Addressed at the socket that answered, whatever the description says.
    EXPECT_EQ(s->addr, "192.168.1.20");
    EXPECT_EQ(s->port, 5014);
    EXPECT_TRUE(s->viaPeer);
    EXPECT_EQ(s->peerHost, "192.168.1.20");
    EXPECT_EQ(s->name, "Bühne");
  }
}

}  // namespace
