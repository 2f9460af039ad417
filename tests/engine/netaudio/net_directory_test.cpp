// The stream directory fed datagrams directly, in fake time: what it lists,
// how long, what deletions it honours, and its bound under a flood. The
// listener it starts lives in a network namespace of the test's own, so no
// announcement of the machine's real network reaches it.
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fake_clock.h"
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

// The key of the listed stream `name` (asking byName would mark the name as
// awaited).
std::string keyOf(engine::netDirectory& dir, const std::string& name) {
  for (const auto& s : dir.list())
    if (s.name == name) return s.key;
  return {};
}

bool listed(engine::netDirectory& dir, const std::string& name) { return !keyOf(dir, name).empty(); }

// A full table gives way in the order its entries were last heard, except
// an entry a channel holds; a held entry gives way once released. The
// table stays at 512 throughout, and once everything has aged out new
// streams are listed again.
TEST_F(NetDirectory, AFullTableGivesWayInTheOrderEntriesWereLastHeard) {
  const auto src = [](int i) { return fmt::format("10.213.{}.{}", 1 + i / 250, i % 250); };
  const auto announce = [&](int i, const std::string& name) {
    feed(announcement(name, src(i), 1000 + static_cast<std::uint32_t>(i)), src(i).c_str());
    clock_.advance(10ms);
  };
  for (int i = 0; i < 512; ++i) announce(i, fmt::format("e{}", i));
  ASSERT_EQ(dir_->size(), engine::kMaxDirectoryEntries);
  std::optional<engine::netDirectory::hold> held = dir_->holdEntry(keyOf(*dir_, "e0"));
  announce(1, "e1");  // heard again: now the most recent
  announce(600, "n1");
  announce(601, "n2");
  struct Case {
    const char* name;
    bool listed;
  } cases[] = {{"e0", true}, {"e1", true}, {"e2", false}, {"e3", false}, {"e4", true}, {"n1", true}, {"n2", true}};
  for (const auto& c : cases) EXPECT_EQ(listed(*dir_, c.name), c.listed) << c.name;
  held.reset();
  announce(602, "n3");
  EXPECT_FALSE(listed(*dir_, "e0")) << "released";
  EXPECT_TRUE(listed(*dir_, "e4"));
  EXPECT_EQ(dir_->size(), engine::kMaxDirectoryEntries);
  clock_.advance(61s);
  announce(603, "Late");
  EXPECT_EQ(streamNames(dir_->list()), (std::vector<std::string>{"Late"}));
}

// Crowds that fill the table, along each dimension a flooding host
// chooses: many addresses with one entry each (a datagram's source costs
// nothing to forge), few addresses with many, one address past its quota,
// other addresses every round, addresses announcing only once a minute, and
// a crowd announcing the very name a channel waits for. Every round (5 s, as
// senders announce) a new computer's stream is listed the moment it is
// announced, the stream a channel plays keeps its place, and so does the
// newest announcement of the name a channel waits for (the channel asks
// every round, as the watchdog's start attempts do).
TEST_F(NetDirectory, CrowdsNeverKeepANewStreamOutNorPushOutOneInUse) {
  struct Crowd {
    const char* what;
    int addresses;
    int perAddress;
    bool rotate;       // other addresses every other round
    int every;         // rounds between an address's announcements
    const char* name;  // of every entry; null: each its own
  };
  const Crowd crowds[] = {
      {"800 addresses, one entry each", 800, 1, false, 1, nullptr},
      {"60 addresses, 64 entries each", 60, 64, false, 1, nullptr},
      {"one address, 2000 entries", 1, 2000, false, 1, nullptr},
      {"other addresses every other round", 800, 1, true, 1, nullptr},
      {"each address once a minute", 2000, 1, false, 11, nullptr},
      {"800 addresses announcing the awaited name", 800, 1, false, 1, "Wanted"},
  };
  for (const auto& c : crowds) {
    SCOPED_TRACE(c.what);
    dir_->stop();
    dir_->ensureStarted();
    feed(announcement("Booth", "10.213.0.3", 3), "10.213.0.3");
    const auto held = dir_->holdEntry(keyOf(*dir_, "Booth"));
    const auto awaited = [&] { return dir_->byName("Wanted", {.from = "10.213.0.4"}); };
    for (int round = 0; round < 14; ++round) {
      clock_.advance(5s);
      std::vector<std::pair<std::vector<std::uint8_t>, std::string>> flood;
      for (int a = 0; a < c.addresses; ++a) {
        if (a % c.every != round % c.every) continue;
        const int host = c.rotate ? a + c.addresses * (round % 2) : a;
        const std::string src = fmt::format("10.{}.{}.{}", 100 + host / 65536, host / 256 % 256, host % 256);
        for (int e = 0; e < c.perAddress; ++e) {
          const std::string name = c.name ? c.name : fmt::format("flood {}.{}", host, e);
          flood.emplace_back(announcement(name, src, static_cast<std::uint32_t>(1000 + host * 4096 + e)), src);
        }
      }
      const auto half = flood.begin() + static_cast<std::ptrdiff_t>(flood.size() / 2);
      for (auto it = flood.begin(); it != half; ++it) feed(it->first, it->second.c_str());
      feed(announcement("Wanted", "10.213.0.4", 4), "10.213.0.4");
      ASSERT_TRUE(awaited()) << round;
      feed(announcement("Booth", "10.213.0.3", 3), "10.213.0.3");
      if (round > 0) {
        feed(announcement("Stage", "10.213.0.2", 2), "10.213.0.2");
        EXPECT_TRUE(listed(*dir_, "Stage")) << round;
      }
      for (auto it = half; it != flood.end(); ++it) feed(it->first, it->second.c_str());
      EXPECT_TRUE(listed(*dir_, "Booth")) << round;
      const auto w = awaited();
      ASSERT_TRUE(w) << round;
      // (A crowd announcing the name itself has the newest announcement of it.)
      if (!c.name) {
        EXPECT_EQ(w->from, "10.213.0.4") << round;
      }
      EXPECT_LE(dir_->size(), engine::kMaxDirectoryEntries) << round;
    }
    if (std::min<int>(c.perAddress, engine::kMaxEntriesPerSource) * c.addresses / c.every >
        static_cast<int>(engine::kMaxDirectoryEntries)) {
      EXPECT_EQ(dir_->size(), engine::kMaxDirectoryEntries) << "the crowd filled the table";
    }
  }
}

// A name announced from several addresses. byName answers the most recent
// unless the caller says what it plays: its announcement while still
// announced, else its sender's other announcement (a new session), else (a
// channel that knows only where it plays, from a preset) the same
// destination in the same format. Another host announcing the name on the
// same destination in another format, last, is never the answer while the
// played one is announced.
TEST_F(NetDirectory, ByNameStaysWithWhatTheChannelPlays) {
  const auto sap = [](const std::string& from, std::uint32_t session, const std::string& addr, int rate, int chans) {
    engine::SdpParams p;
    p.name = "Stage";
    p.origin = from;
    p.addr = addr;
    p.port = 5004;
    p.rate = rate;
    p.chans = chans;
    p.sessionId = session;
    return engine::buildSAP(from, static_cast<std::uint16_t>(session), engine::buildSDP(p), false);
  };
  feed(sap("10.213.0.2", 7, "239.69.1.2", 48000, 2), "10.213.0.2");
  clock_.advance(1s);
  feed(sap("10.213.0.3", 8, "239.69.1.3", 48000, 2), "10.213.0.3");
  clock_.advance(1s);
  feed(sap("10.213.0.50", 66, "239.69.1.2", 8000, 1), "10.213.0.50");  // the same destination, another format
  const engine::playedStream played{.from = "10.213.0.2", .key = "7@10.213.0.2 239.69.1.2:5004",
                                    .dest = "239.69.1.2:5004", .rate = 48000, .chans = 2, .bits = 24};
  struct Case {
    const char* what;
    engine::playedStream playing;
    const char* from;
  } cases[] = {
      {"nothing played", {}, "10.213.0.50"},
      {"its announcement", played, "10.213.0.2"},
      {"its sender's other session", {.from = "10.213.0.2", .key = "6@10.213.0.2 239.69.1.2:5004"}, "10.213.0.2"},
      {"only where it plays, and the format",
       {.dest = "239.69.1.2:5004", .rate = 48000, .chans = 2, .bits = 24},
       "10.213.0.2"},
      {"where it plays, in another format", {.dest = "239.69.1.2:5004", .rate = 8000, .chans = 1, .bits = 24},
       "10.213.0.50"},
      {"somewhere not announced", {.dest = "239.69.1.9:5004", .rate = 48000, .chans = 2, .bits = 24},
       "10.213.0.50"},
      {"a host announcing nothing", {.from = "10.213.0.9", .key = "1@10.213.0.9 239.69.1.2:5004"}, "10.213.0.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(dir_->byName("Stage", c.playing)->from, c.from) << c.what;
  clock_.advance(engine::kStillAnnounced);
  feed(sap("10.213.0.50", 66, "239.69.1.2", 8000, 1), "10.213.0.50");
  EXPECT_EQ(dir_->byName("Stage", played)->from, "10.213.0.50") << "no longer announced";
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
