// The stream directory fed datagrams directly, in fake time: what it lists,
// how long, what deletions it honours, and its bound under a flood. The
// listener it starts lives in a network namespace of the test's own, so no
// announcement of the machine's real network reaches it.
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_peers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/fake_clock.h"
#include "net_hostile.h"
#include "support/netns.h"

using namespace std::chrono_literals;

namespace {

using engine::Endpoint;
using testsupport::NetnsPair;

std::vector<std::uint8_t> announcement(const std::string& name, const std::string& origin,
                                       std::uint32_t session, bool deletion = false,
                                       const char* rtpmap = "a=rtpmap:96 L24/48000/2\r\n") {
  const std::string sdp = fmt::format(
      "v=0\r\no=- {} 0 IN IP4 {}\r\ns={}\r\nc=IN IP4 239.69.1.2/32\r\nt=0 0\r\n"
      "m=audio 5004 RTP/AVP 96\r\n{}",
      session, origin, name, rtpmap);
  return engine::buildSAP(origin, static_cast<std::uint16_t>(session), sdp, deletion);
}

Endpoint from(const char* ip) { return {*engine::parseIPv4(ip), engine::kSapPort}; }

std::vector<std::string> streamNames(const std::vector<engine::NetStream>& l) {
  std::vector<std::string> out;
  for (const auto& s : l) out.push_back(s.name);
  return out;
}

class NetDirectory : public testsupport::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_.emplace(clock_);
    dir_->ensureStarted();
  }
  void TearDown() override {
    dir_.reset();  // its listener ends inside the namespace
    NetnsTest::TearDown();
  }
  void feed(const std::vector<std::uint8_t>& d, const char* src) { dir_->accept(d, from(src)); }

  base::FakeClock clock_;
  std::optional<engine::netDirectory> dir_;
};

TEST_F(NetDirectory, ListsSortedMarksOwnStreamsAndAgesOut) {
  feed(announcement("Stage", "10.213.0.2", 7), "10.213.0.2");
  feed(announcement("Booth", "10.213.0.1", 8), "10.213.0.1");  // this namespace's own address
  feed(announcement("NoMap", "10.213.0.2", 9, false, "a=rtpmap:97 L24/48000/2\r\n"), "10.213.0.2");
  auto l = dir_->list();
  ASSERT_EQ(streamNames(l), (std::vector<std::string>{"Booth", "Stage"}));
  EXPECT_TRUE(l[0].local);
  EXPECT_FALSE(l[1].local);
  EXPECT_FALSE(l[1].manual);
  EXPECT_EQ(l[1].key, "7@10.213.0.2 239.69.1.2:5004");

  clock_.advance(59s);
  feed(announcement("Stage", "10.213.0.2", 7), "10.213.0.2");
  clock_.advance(2s);  // Booth last heard 61 s ago
  EXPECT_EQ(streamNames(dir_->list()), (std::vector<std::string>{"Stage"}));
  EXPECT_EQ(dir_->size(), 2u);  // still held until expire()
  dir_->expire();
  EXPECT_EQ(dir_->size(), 1u);
}

// A deletion removes the stream only when it comes from the address that
// announced it first; another address re-announcing the same stream does not
// take the entry over (and so cannot delete it next).
TEST_F(NetDirectory, DeletionHonouredOnlyFromTheAnnouncingHost) {
  struct Case {
    const char* deleter;
    bool removed;
  } cases[] = {{"10.213.0.3", false}, {"10.213.0.1", false}, {"10.213.0.2", true}};
  feed(announcement("Stage", "10.213.0.2", 7), "10.213.0.2");
  for (const auto& c : cases) {
    feed(announcement("Stage", "10.213.0.2", 7), c.deleter);
    feed(announcement("Stage", "10.213.0.2", 7, true), c.deleter);
    EXPECT_EQ(dir_->list().empty(), c.removed) << c.deleter;
  }
  // Once its owner has fallen silent for the stream's life, another address may announce it.
  feed(announcement("Stage", "10.213.0.2", 7), "10.213.0.2");
  clock_.advance(61s);
  feed(announcement("Stage", "10.213.0.2", 7), "10.213.0.3");
  feed(announcement("Stage", "10.213.0.2", 7, true), "10.213.0.3");
  EXPECT_TRUE(dir_->list().empty());

  // Streams learned from a configured peer are listed side by side, and each
  // is that peer's: another address announcing its key neither takes it over
  // nor deletes it; the peer's own announcement replaces it.
  const Endpoint peer{*engine::parseIPv4("10.213.0.2"), 5004};
  const char* direct = "a=rtpmap:96 L24/48000/2\r\na=x-sov-direct:1\r\n";
  for (const auto& [name, session] : {std::pair{"Stage", 7u}, std::pair{"Booth", 8u}}) {
    const auto answer = engine::peerAnswer(announcement(name, "10.213.0.2", session, false, direct), peer);
    ASSERT_TRUE(answer);
    dir_->addPeer(*answer);
  }
  ASSERT_EQ(streamNames(dir_->list()), (std::vector<std::string>{"Booth", "Stage"}));
  feed(announcement("Stage", "10.213.0.2", 7), "10.213.0.3");
  feed(announcement("Stage", "10.213.0.2", 7, true), "10.213.0.3");
  auto stage = dir_->byName("Stage");
  ASSERT_TRUE(stage);
  EXPECT_TRUE(stage->manual);
  EXPECT_EQ(stage->addr, "10.213.0.2");
  feed(announcement("Stage", "10.213.0.2", 7), "10.213.0.2");
  stage = dir_->byName("Stage");
  ASSERT_TRUE(stage);
  EXPECT_FALSE(stage->manual);
}

// "This computer" is where the datagram came from, not what its origin line says.
TEST_F(NetDirectory, LocalIsDecidedByTheSourceAddress) {
  struct Case {
    const char* name;
    const char* origin;
    const char* source;
    bool local;
  } cases[] = {
      {"Own", "10.213.0.1", "10.213.0.1", true},
      {"Forged origin", "10.213.0.1", "10.213.0.2", false},
      {"Odd origin", "192.0.2.7", "10.213.0.1", true},
  };
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    feed(announcement(cases[i].name, cases[i].origin, 20 + i), cases[i].source);
    EXPECT_EQ(dir_->byName(cases[i].name)->local, cases[i].local) << cases[i].name;
  }
}

// 512 announcements from one address: it gets its quota, and other hosts'
// new streams are still listed.
TEST_F(NetDirectory, OneAddressGetsAQuota) {
  for (std::uint32_t i = 0; i < 512; ++i)
    feed(announcement(fmt::format("flood {}", i), "10.213.0.9", 1000 + i), "10.213.0.9");
  EXPECT_EQ(dir_->size(), engine::kMaxEntriesPerSource);
  feed(announcement("Stage", "10.213.0.2", 1), "10.213.0.2");
  EXPECT_TRUE(dir_->byName("Stage"));
}

TEST_F(NetDirectory, SameNameFromTwoHostsByNamePicksTheLatest) {
  feed(announcement("Stage", "10.213.0.2", 7), "10.213.0.2");
  clock_.advance(1s);
  feed(announcement("Stage", "10.213.0.3", 7), "10.213.0.3");
  EXPECT_EQ(dir_->list().size(), 2u);
  EXPECT_EQ(dir_->byName("Stage")->origin, "10.213.0.3");
  clock_.advance(1s);
  feed(announcement("Stage", "10.213.0.2", 7), "10.213.0.2");
  EXPECT_EQ(dir_->byName("Stage")->origin, "10.213.0.2");
  EXPECT_FALSE(dir_->byName("stage"));
}

// Senders that write one origin line for every stream (ffmpeg's is "o=- 0 0
// IN IP4 127.0.0.1") are told apart by where they send: two on one host are
// listed side by side, whichever announced last.
TEST_F(NetDirectory, StreamsWithOneOriginLineAreToldApartByWhereTheySend) {
  const auto ffmpeg = [](const std::string& title, int port) {
    const std::string sdp = fmt::format(
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns={}\r\nc=IN IP4 239.69.77.60/1\r\nt=0 0\r\n"
        "m=audio {} RTP/AVP 97\r\na=rtpmap:97 L24/48000/2\r\n",
        title, port);
    return engine::buildSAP("127.0.0.1", 0x1234, sdp, false);
  };
  for (int round = 0; round < 2; ++round) {
    feed(ffmpeg("ffmpeg A", 5004), "10.213.0.2");
    feed(ffmpeg("ffmpeg B", 5006), "10.213.0.2");
  }
  EXPECT_EQ(streamNames(dir_->list()), (std::vector<std::string>{"ffmpeg A", "ffmpeg B"}));
}

// 2000 distinct announcements: the table stays at 512 and the streams
// already listed keep their places; once the flood ages out, new streams
// are listed again.
TEST_F(NetDirectory, FloodKeepsTheTableBounded) {
  feed(announcement("Stage", "10.213.0.2", 1), "10.213.0.2");
  for (std::uint32_t i = 0; i < 2000; ++i) {
    const std::string src = fmt::format("10.213.1.{}", i % 40);
    feed(announcement(fmt::format("flood {}", i), src, 1000 + i), src.c_str());
  }
  EXPECT_EQ(dir_->size(), engine::kMaxDirectoryEntries);
  EXPECT_TRUE(dir_->byName("Stage"));
  EXPECT_FALSE(dir_->byName("flood 1999"));
  feed(announcement("Stage", "10.213.0.2", 1), "10.213.0.2");  // refreshes its own entry
  clock_.advance(61s);
  feed(announcement("Late", "10.213.0.2", 5), "10.213.0.2");
  EXPECT_EQ(streamNames(dir_->list()), (std::vector<std::string>{"Late"}));
}

// 60 addresses announcing 64 streams each: they end up sharing the table
// evenly, a stream of an address holding few keeps its place and a new
// address's stream is listed. Streams no longer announced (15 s) give way
// first, so an address whose streams are all fresh may take their places up
// to its quota.
TEST_F(NetDirectory, ManyAddressesShareTheTable) {
  feed(announcement("Stage", "10.213.0.2", 1), "10.213.0.2");
  const auto flood = [&](int host, std::uint32_t first) {
    const std::string src = fmt::format("10.213.1.{}", host);
    for (std::uint32_t s = 0; s < engine::kMaxEntriesPerSource; ++s)
      feed(announcement(fmt::format("flood {}.{}", host, first + s), src, first + s), src.c_str());
  };
  for (int h = 0; h < 60; ++h) flood(h, 1000 + 64 * static_cast<std::uint32_t>(h));
  feed(announcement("Late", "10.213.0.3", 2), "10.213.0.3");
  EXPECT_EQ(dir_->size(), engine::kMaxDirectoryEntries);
  EXPECT_TRUE(dir_->byName("Stage"));
  EXPECT_TRUE(dir_->byName("Late"));
  const auto held = [&] {
    std::map<std::string, int> n;
    for (const auto& s : dir_->list()) ++n[s.origin];
    return n;
  };
  auto n = held();
  for (int h = 0; h < 60; ++h) {
    const int k = n[fmt::format("10.213.1.{}", h)];
    EXPECT_TRUE(k == 8 || k == 9) << h << ": " << k;
  }

  clock_.advance(16s);
  feed(announcement("Stage", "10.213.0.2", 1), "10.213.0.2");
  feed(announcement("Late", "10.213.0.3", 2), "10.213.0.3");
  flood(0, 9000);
  n = held();
  EXPECT_EQ(n["10.213.1.0"], static_cast<int>(engine::kMaxEntriesPerSource));
  EXPECT_TRUE(dir_->byName("Stage"));
  EXPECT_TRUE(dir_->byName("Late"));
}

// A name announced from two addresses: asked with the address it plays, a
// channel keeps that one while it is announced, whichever was heard last.
TEST_F(NetDirectory, ByNameStaysWithTheStreamPlayedWhileAnnounced) {
  const std::string played = "239.69.1.2:5004";
  feed(nethostile::sapAnnouncement("Stage", "10.213.0.2", 7, "239.69.1.2", 5004), "10.213.0.2");
  clock_.advance(1s);
  feed(nethostile::sapAnnouncement("Stage", "10.213.0.3", 8, "239.69.1.3", 5004), "10.213.0.3");
  struct Case {
    const char* what;
    std::string playing;
    const char* addr;
  } cases[] = {{"nothing played", "", "239.69.1.3"},
               {"played, announced", played, "239.69.1.2"},
               {"played elsewhere", "239.69.1.9:5004", "239.69.1.3"}};
  for (const auto& c : cases) EXPECT_EQ(dir_->byName("Stage", c.playing)->addr, c.addr) << c.what;
  clock_.advance(engine::kStillAnnounced);
  feed(nethostile::sapAnnouncement("Stage", "10.213.0.3", 8, "239.69.1.3", 5004), "10.213.0.3");
  EXPECT_EQ(dir_->byName("Stage", played)->addr, "239.69.1.3") << "no longer announced";
}

TEST_F(NetDirectory, SeenOwnAnswersForOwnAddressesAfterTheGivenTime) {
  const auto t0 = clock_.now();
  clock_.advance(1s);
  feed(announcement("Mine", "10.213.0.1", 3), "10.213.0.1");
  feed(announcement("Theirs", "10.213.0.2", 4), "10.213.0.2");
  EXPECT_TRUE(dir_->seenOwn("Mine", t0));
  EXPECT_FALSE(dir_->seenOwn("Mine", clock_.now()));
  EXPECT_FALSE(dir_->seenOwn("Theirs", t0));
  dir_->stop();
  EXPECT_TRUE(dir_->seenOwn("Theirs", t0));  // not running: no verdict against the sender
  EXPECT_TRUE(dir_->list().empty());
  feed(announcement("Mine", "10.213.0.1", 3), "10.213.0.1");  // ignored while stopped
  dir_->ensureStarted();
  EXPECT_TRUE(dir_->list().empty());
}

}  // namespace
