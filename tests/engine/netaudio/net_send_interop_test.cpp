// A bus sent to the network and the directory, against real peers on the
// other side of a veth pair: GStreamer and ffmpeg (found through our SAP
// announcement) play back what the bus rendered, tshark decodes our RTP and
// SAP without complaint, and streams announced by ffmpeg's SAP muxer appear
// in our directory with their fields, deletions from another host ignored.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "base/rt.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_output.h"
#include "engine/netaudio/netaudio_switch.h"
#include "engine/render.h"
#include "engine/strip.h"
#include "net_peer.h"
#include "net_rig.h"
#include "support/alloc_counter.h"
#include "support/netns.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::NetnsPair;

class NetSendInterop : public testsupport::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = fs::temp_directory_path() /
           fmt::format("sorv-netsend-{}-{}", getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    e_ = engine::NewEngine(nullptr);
  }
  void TearDown() override {
    if (e_) engine::SetNetEnabled(*e_, false);
    e_.reset();
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
    NetnsTest::TearDown();
  }
  // Runs `cmd` in side B.
  std::unique_ptr<netpeer::Proc> peer(const std::string& cmd, const std::string& tag) {
    return std::make_unique<netpeer::Proc>(ns_->exec(NetnsPair::B) + cmd, dir_, tag);
  }
  // Waits until side B has a UDP socket on `port` (the peer is listening).
  bool listening(int port) {
    const std::string cmd = fmt::format("{} sh -c 'grep -qi \":{:04X} \" /proc/net/udp'",
                                        ns_->exec(NetnsPair::B), port);
    for (int i = 0; i < 500; ++i) {
      if (std::system(cmd.c_str()) == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path dir_;
  std::unique_ptr<engine::Engine> e_;
};

// 24-bit big-endian samples of a raw file as integers.
std::vector<std::int32_t> s24(const std::string& raw) {
  std::vector<std::int32_t> v(raw.size() / 3);
  const auto* b = reinterpret_cast<const std::uint8_t*>(raw.data());
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::int32_t>((b[3 * i] << 24) | (b[3 * i + 1] << 16) | (b[3 * i + 2] << 8)) >> 8;
  return v;
}

// The 24-bit value a rendered sample is sent as.
std::int32_t l24(float x) { return static_cast<std::int32_t>(std::clamp(x, -1.0f, 1.0f) * 8388607.0f); }

// Checks that `got` is `rendered` packet by packet (48 frames), in order,
// every sample within one step of 24 bits. A packet the peer dropped (its
// socket overflowing on a loaded machine) skips ahead; a packet that is no
// packet of the render fails. Answers the frames matched.
std::size_t matchRendered(const std::vector<std::int32_t>& got, const std::vector<float>& rendered) {
  constexpr std::size_t per = 2 * engine::kMulticastFrames;
  const auto same = [&](std::size_t g, std::size_t r, std::size_t n) {
    if (r + n > rendered.size()) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (std::abs(got[g + i] - l24(rendered[r + i])) > 1) return false;
    return true;
  };
  // The run is placed by the first sound in it (the render starts silent).
  const auto loud = static_cast<std::size_t>(
      std::find_if(got.begin(), got.end(), [](std::int32_t v) { return v != 0; }) - got.begin());
  const std::size_t head = loud - loud % per;
  if (got.size() < head + per) return 0;
  std::size_t cursor = 0;
  while (cursor + per <= rendered.size() && !same(head, cursor, per)) cursor += per;
  if (cursor + per > rendered.size()) {
    ADD_FAILURE() << "the received samples are no run of the rendered ones";
    return 0;
  }
  std::size_t matched = 0;
  for (std::size_t g = head; g + per <= got.size(); g += per) {
    std::size_t skipped = 0;
    while (!same(g, cursor, per) && skipped < 64) {
      cursor += per;
      ++skipped;
    }
    if (skipped == 64) {
      ADD_FAILURE() << "received frames from " << g / 2 << " on are no packet of the render";
      return matched;
    }
    cursor += per;
    matched += engine::kMulticastFrames;
  }
  return matched + head / 2;
}

TEST_F(NetSendInterop, PeersPlayWhatTheBusRendered) {
  const std::string group = engine::autoNetAddr(0);
  auto gst = peer(fmt::format("gst-launch-1.0 -q udpsrc address={} port=5004 multicast-iface=sv0 "
                              "buffer-size=4194304 "
                              "num-buffers=300 caps='application/x-rtp,media=audio,clock-rate=48000,"
                              "encoding-name=L24,channels=2,payload=96' ! rtpL24depay ! "
                              "filesink location={}",
                              group, (dir_ / "gst.raw").string()),
                  "gst");
  auto ff = peer(fmt::format("ffmpeg -nostdin -y -f sap -i sap://{}:{} -t 0.2 -c:a pcm_s24be -f s24be {}",
                             engine::kSapGroup, engine::kSapPort, (dir_ / "ff.raw").string()),
                 "ffmpeg");
  auto ts = peer("tshark -l -i sv0 -f 'udp and (port 5004 or port 9875 or port 9)' -c 200 "
                 "-d udp.port==5004,rtp "
                 "-T fields -E separator=\\| -e frame.protocols -e rtp.p_type -e sap.flags.t "
                 "-e sdp.session_name -e sdp.connection_info.address -e sdp.media.port "
                 "-e sdp.mime.type -e _ws.expert.message -e _ws.malformed",
                 "tshark");
  ASSERT_TRUE(listening(5004));
  ASSERT_TRUE(listening(engine::kSapPort));
  // tshark captures once it shows a probe sent to the discard port (its
  // start takes seconds on a loaded machine).
  auto probe = engine::UdpSocket::open();
  ASSERT_TRUE(probe);
  const std::uint8_t ping[] = {'p'};
  for (int i = 0; i < 600 && ts->running() && ts->out().empty(); ++i) {
    ASSERT_TRUE(probe->sendTo(ping, {*engine::parseIPv4(NetnsPair::addr(NetnsPair::B)), 9}));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(ts->out().empty()) << ts->err();

  engine::SetNetEnabled(*e_, true);
  engine::BusConfig b;
  b.netOut = true;
  b.netMulticast = true;
  b.netName = "Stage";
  netrig::HandRenderedBus bus(*e_, b);
  ASSERT_TRUE(bus.ok());

  // The render, in real time: 480-frame blocks of noise every 10 ms.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.9f, 0.9f);
  std::vector<float> in(2 * 480), out(2 * 480), rendered;
  rendered.reserve(2 * 48000 * 20);
  testsupport::resetAudioAllocs();
  auto next = std::chrono::steady_clock::now();
  for (int k = 0; k < 1500 && (gst->running() || ff->running() || ts->running()); ++k) {
    for (auto& x : in) x = d(rng);
    bus.block(in, out);
    rendered.insert(rendered.end(), out.begin(), out.end());
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  ASSERT_EQ(gst->wait(2s), 0) << gst->err();
  ASSERT_EQ(ff->wait(2s), 0) << ff->err();
  ASSERT_EQ(ts->wait(2s), 0) << ts->err();

  const auto g = s24(netpeer::slurp(dir_ / "gst.raw"));
  EXPECT_EQ(g.size(), 300u * 2 * 48);
  EXPECT_EQ(matchRendered(g, rendered), g.size() / 2);
  const auto f = s24(netpeer::slurp(dir_ / "ff.raw"));
  EXPECT_EQ(f.size(), 2u * 9600);
  EXPECT_EQ(matchRendered(f, rendered), f.size() / 2);

  int rtp = 0, sap = 0;
  std::istringstream lines(ts->out());
  for (std::string line; std::getline(lines, line);) {
    const auto cut = line.find('|');
    const std::string protos = line.substr(0, cut), rest = line.substr(cut);
    if (protos.ends_with(":data") || protos.ends_with(":icmp")) continue;  // the probes
    if (protos.ends_with(":rtp")) {
      ++rtp;
      EXPECT_EQ(rest, "|96|||||||") << line;
    } else if (protos.ends_with(":sap:sdp")) {
      ++sap;
      EXPECT_EQ(rest, fmt::format("||0|Stage|{}|5004|L24||", group)) << line;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_GE(rtp, 50);
  EXPECT_GE(sap, 1);

  // Our own announcement came back to our directory (its receive thread
  // may note it a moment after the peers saw it).
  auto own = engine::netDir().byName("Stage");
  for (int i = 0; i < 100 && !own; ++i) {
    std::this_thread::sleep_for(50ms);
    own = engine::netDir().byName("Stage");
  }
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->local);
  EXPECT_EQ(own->addr, group);
  EXPECT_EQ(own->origin, NetnsPair::addr(NetnsPair::A));
  const auto outs = engine::NetOutputs(*e_);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_GE(outs[0].packets, 300);
  EXPECT_EQ(outs[0].errors, 0);
  EXPECT_FALSE(outs[0].blocked);
}

// Streams announced by ffmpeg's SAP muxer in side B, as 16 and 24 bits, one
// muxer after the other. ffmpeg writes one origin line for every stream
// (session id 0): its streams are told apart by where they are sent, and one
// killed without a deletion stays listed until it ages out.
TEST_F(NetSendInterop, FfmpegAnnouncementsAppearInOurDirectory) {
  engine::SetNetEnabled(*e_, true);
  struct Case {
    const char* title;
    const char* codec;
    int rate, chans, bits, port;
  } cases[] = {{"Gen16", "pcm_s16be", 48000, 2, 16, 5100}, {"Gen24", "pcm_s24be", 44100, 1, 24, 5200}};
  std::optional<engine::NetStream> last;
  std::size_t listed = 0;
  for (const auto& c : cases) {
    auto ff = peer(fmt::format("ffmpeg -nostdin -re -f lavfi -i sine=f=440:r={}:d=30 -ac {} -c:a {} "
                               "-metadata title={} -f sap 'sap://239.69.50.1:{}?announce_addr={}'",
                               c.rate, c.chans, c.codec, c.title, c.port, engine::kSapGroup),
                   c.title);
    std::optional<engine::NetStream> s;
    for (int i = 0; i < 500 && !s; ++i) {
      std::this_thread::sleep_for(20ms);
      (void)engine::NetStreams(*e_);
      s = engine::netDir().byName(c.title);
    }
    ASSERT_TRUE(s) << ff->err();
    EXPECT_EQ(s->addr, "239.69.50.1");
    EXPECT_EQ(s->port, c.port);
    EXPECT_EQ(s->rate, c.rate);
    EXPECT_EQ(s->chans, c.chans);
    EXPECT_EQ(s->bits, c.bits);
    EXPECT_FALSE(s->direct);
    EXPECT_FALSE(s->manual);
    EXPECT_EQ(engine::NetStreams(*e_).size(), ++listed);
    last = s;
  }

  // With the muxer gone (killed, so it sent no deletion itself): a deletion
  // from a third host is ignored, the announcing host's is honoured.
  ASSERT_TRUE(ns_->addAddr(NetnsPair::B, "10.213.0.3/24"));
  const auto& s = *last;
  const std::string session = s.key.substr(0, s.key.find('@'));
  const std::string sdp = fmt::format(
      "v=0\r\no=- {} 0 IN IP4 {}\r\ns={}\r\nc=IN IP4 {}\r\nt=0 0\r\nm=audio {} RTP/AVP 96\r\n"
      "a=rtpmap:96 L24/{}/{}\r\n",
      session, s.origin, s.name, s.addr, s.port, s.rate, s.chans);
  const auto del = engine::buildSAP(s.origin, 0, sdp, true);
  const engine::Endpoint sapGroup{*engine::parseIPv4(engine::kSapGroup), engine::kSapPort};
  struct Deleter {
    const char* from;
    bool listed;
  } deleters[] = {{"10.213.0.3", true}, {"10.213.0.2", false}};
  for (const auto& d : deleters) {
    {
      NetnsPair::Enter b(*ns_, NetnsPair::B);
      auto u = engine::UdpSocket::open();
      ASSERT_TRUE(u && u->bind({*engine::parseIPv4(d.from), 0}));
      ASSERT_TRUE(u->sendTo(del, sapGroup));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(engine::netDir().byName("Gen24").has_value(), d.listed) << d.from;
  }
}

}  // namespace
