// Our packets and announcements against real peers on loopback: tshark
// decodes them, GStreamer and ffmpeg play them bit for bit, and what
// GStreamer's L24 payloader and ffmpeg's SAP muxer send is parsed by us.
#include "engine/netaudio/netaudio_proto.h"

#include "net_peer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Fixed SSRC written into every packet we build; the tshark test expects to read it back as
// 0xc0ffee42.
constexpr std::array<std::uint8_t, 4> kSsrc{0xC0, 0xFF, 0xEE, 0x42};

// Each test gets a scratch directory named from the process id and the test name, so concurrent
// runs and different tests never share output files.
class NetInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("sorv-net-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first means leftovers from an earlier run with the same pid and test name cannot
    // pass for this run's output.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Samples of packet `seq`: pseudo-random, with the clipping and full-scale
// values at fixed places.
std::vector<float> samplesOf(std::uint16_t seq, int frames = engine::kMulticastFrames) {
  // Seeding with the sequence number makes a packet's samples a pure function of `seq`, so
  // matchRun can rebuild any payload from its number alone.
  std::mt19937 rng(seq);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  // Interleaved stereo, two floats per frame.
  std::vector<float> s(2 * static_cast<std::size_t>(frames));
  for (auto& x : s) x = d(rng);
  // The first five samples are overwritten with both full-scale limits, two values outside [-1, 1]
  // and zero, so every packet carries them at known positions.
  s[0] = -1.0f, s[1] = 1.0f, s[2] = 1.5f, s[3] = -2.0f, s[4] = 0.0f;
  return s;
}

// The buffer is sized by rtpPacketSize and then trimmed to the length buildRTP reports. The
// timestamp steps by 48 per packet from 1000, so seq 513 gives 1000 + 513·48 = 25624.
Bytes packetOf(std::uint16_t seq) {
  Bytes b(engine::rtpPacketSize(engine::kMulticastFrames));
  const auto n = engine::buildRTP(seq, 1000u + seq * 48u, kSsrc, samplesOf(seq), b);
  b.resize(n);
  return b;
}

// Dropping the fixed-size RTP header leaves the 24-bit big-endian payload, 6 bytes per stereo
// frame.
Bytes payloadOf(std::uint16_t seq) {
  const Bytes p = packetOf(seq);
  return Bytes(p.begin() + engine::kRtpHeaderSize, p.end());
}

// Checks that `got` is the payloads of consecutive packets (from some first
// one among those sent) back to back, cut anywhere at the end; answers the
// number of whole packets matched.
std::size_t matchRun(const std::string& text, std::uint16_t sent) {
  // Every sent sequence number is tried as the start, since a receiver may join late and miss the
  // first packets. The first whose whole payload equals the opening bytes fixes the start; each
  // later packet is then compared, the last only over the bytes present. For example, 3000 bytes
  // with 288 per packet is 10 whole packets plus 120 bytes, and the answer is 10.
  const Bytes got(text.begin(), text.end());
  const std::size_t per = 6 * engine::kMulticastFrames;
  for (std::uint16_t first = 0; first < sent; ++first) {
    const Bytes p = payloadOf(first);
    // Output shorter than one payload can never match here and ends in the failure below.
    if (got.size() < per || !std::equal(p.begin(), p.end(), got.begin())) continue;
    std::size_t at = 0;
    for (std::uint16_t k = first; at < got.size(); ++k, at += per) {
      const Bytes q = payloadOf(k);
      const std::size_t n = std::min(per, got.size() - at);
      // On a mismatch the count is the whole packets before the differing one.
      if (!std::equal(q.begin(), q.begin() + static_cast<long>(n), got.begin() + static_cast<long>(at))) {
        ADD_FAILURE() << "packet " << k << " differs";
        return at / per;
      }
    }
    // A trailing partial packet is not counted.
    return got.size() / per;
  }
  ADD_FAILURE() << "output does not start with any packet sent (" << got.size() << " bytes)";
  return 0;
}

// `direct` is passed straight to buildSDP; the ffmpeg SDP-file test runs both values.
engine::SdpParams loopbackStream(std::uint16_t port, bool direct,
                                 std::string_view addr = "127.0.0.1") {
  return {.name = "Sorvane Test", .origin = "127.0.0.1", .addr = addr, .port = port,
          .rate = 48000, .chans = 2, .sessionId = 3141592653u,
          .framesPerPacket = engine::kMulticastFrames, .direct = direct};
}

// Where stream() sends: loopback by default.
struct Target {
  // When null, stream() sends from a socket of its own; the namespace test passes one opened
  // inside its namespace.
  const netpeer::Udp* tx = nullptr;
  const char* addr = "127.0.0.1";
  // Raw pointers: the caller keeps the text alive for the whole call, as the namespace test does
  // with `group`.
  const char* sapAddr = "127.0.0.1";
};

// Sends our stream (and the SAP packet every 100 ms when given) at about
// four times real time until `peer` ends or 20 s pass; answers packets sent.
std::uint16_t stream(netpeer::Proc& peer, std::uint16_t port, const Bytes& sap = {},
                     std::uint16_t sapPort = 0, Target to = {}) {
  const netpeer::Udp own;
  const netpeer::Udp& tx = to.tx != nullptr ? *to.tx : own;
  std::uint16_t seq = 0;
  const auto end = std::chrono::steady_clock::now() + 20s;
  // The 60000 cap keeps seq below the 16-bit wrap, so every sent number names a distinct payload
  // for matchRun. The 250 µs pause gives about 4000 packets per second.
  while (peer.running() && std::chrono::steady_clock::now() < end && seq < 60000) {
    // Every 400 packets is about 100 ms at 250 µs each, starting with the very first packet.
    if (!sap.empty() && seq % 400 == 0) tx.sendTo(sapPort, sap, to.sapAddr);
    tx.sendTo(port, packetOf(seq++), to.addr);
    std::this_thread::sleep_for(250us);
  }
  return seq;
}

TEST_F(NetInterop, TsharkDecodesOurRtpAndSapFields) {
  const std::uint16_t rtpPort = netpeer::freePort(), sapPort = netpeer::freePort();
  // With -c 2, tshark exits after two matching packets. The -d options make it decode our ports as
  // RTP and SAP, and each packet prints one line of |-separated fields.
  netpeer::Proc ts(fmt::format("tshark -l -i lo -f 'udp and (port {0} or port {1})' -c 2 "
                               "-d udp.port=={0},rtp -d udp.port=={1},sap -T fields -E separator=\\| "
                               "-e rtp.version -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.ssrc "
                               "-e sap.flags.v -e sap.flags.t -e sap.message_identifier_hash "
                               "-e sap.originating_source -e sap.payload_type -e sdp.owner.sessionid "
                               "-e sdp.session_name -e sdp.connection_info.address -e sdp.media.port "
                               "-e sdp.mime.type -e sdp.sample_rate",
                               rtpPort, sapPort),
                   dir_, "tshark");
  // Waits up to 6 s (300 × 20 ms) for tshark to report that capture began, so the packets sent
  // below are not lost before it listens.
  for (int i = 0; i < 300 && ts.err().find("Capturing on") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  const auto sdp = engine::buildSDP(loopbackStream(rtpPort, false));
  const auto sap = engine::buildSAP("127.0.0.1", 0xB14D, sdp, false);
  netpeer::Udp tx;
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Pairs are resent until tshark exits, since its two captures need not be the first datagrams
  // sent.
  while (ts.running() && std::chrono::steady_clock::now() < end) {
    tx.sendTo(rtpPort, packetOf(513));
    std::this_thread::sleep_for(20ms);
    tx.sendTo(sapPort, sap);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(ts.wait(5s), 0) << ts.err();
  const auto out = ts.out();
  const auto ts0 = 1000u + 513u * 48u;
  // The RTP line leaves every SAP and SDP field empty: version 2, payload type 96, seq 513, the
  // timestamp above and our SSRC in hex.
  EXPECT_NE(out.find(fmt::format("2|96|513|{}|0xc0ffee42|||||||||||\n", ts0)), std::string::npos)
      << out;
  EXPECT_NE(out.find("|||||1|0|0xb14d|127.0.0.1|application/sdp|3141592653|Sorvane Test|"
                     "127.0.0.1|" + std::to_string(rtpPort) + "|L24|48000\n"),
            std::string::npos)
      << out;
}

TEST_F(NetInterop, GstreamerDepayloaderOutputEqualsOurSamples) {
  const std::uint16_t port = netpeer::freePort();
  const auto file = dir_ / "depay.raw";
  // GStreamer stops after 400 buffers, one per UDP datagram, and the depayloader writes the bare
  // payload bytes to the file.
  netpeer::Proc gst(fmt::format("gst-launch-1.0 -q udpsrc port={} num-buffers=400 "
                                "caps='application/x-rtp,media=audio,clock-rate=48000,"
                                "encoding-name=L24,channels=2,payload=96' ! rtpL24depay ! "
                                "filesink location={}",
                                port, file.string()),
                    dir_, "gst");
  const auto sent = stream(gst, port);
  ASSERT_EQ(gst.wait(5s), 0) << gst.err();
  const auto got = netpeer::slurp(file);
  // All 400 buffers must be whole consecutive packets of ours, though not necessarily starting at
  // seq 0.
  EXPECT_EQ(matchRun(got, sent), 400u);
  EXPECT_EQ(got.size(), 400u * 6 * 48);
}

TEST_F(NetInterop, GstreamerPayloaderPacketsParseToItsSamples) {
  netpeer::Udp rx;
  const auto file = dir_ / "source.raw";
  // The tee sends the same white noise to the payloader and to a file, so the file holds the exact
  // S24BE bytes the packets should carry.
  netpeer::Proc gst(fmt::format("gst-launch-1.0 -q audiotestsrc num-buffers=50 samplesperbuffer=480 "
                                "wave=white-noise ! audio/x-raw,format=S24BE,rate=48000,channels=2 ! "
                                "tee name=t ! queue ! rtpL24pay ! udpsink host=127.0.0.1 port={} "
                                "t. ! queue ! filesink location={}",
                                rx.port(), file.string()),
                    dir_, "gst");
  std::string payloads;
  // `frames` has room for 1024 stereo frames per packet; decodePayload answers the number of
  // frames it wrote.
  std::vector<float> decoded, frames(2 * 1024);
  std::optional<engine::RtpPacket> last;  // header fields and payload size only
  int packets = 0;
  // GStreamer may take seconds to start on a busy machine (its plug-in
  // registry); the stream has ended once it has exited and nothing came since.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (true) {
    const auto b = rx.recv(300);
    if (!b) {
      // A timeout only means the end once GStreamer has exited or the deadline has passed;
      // datagrams already queued are read before that.
      if (gst.running() && std::chrono::steady_clock::now() < deadline) continue;
      break;
    }
    const auto p = engine::parseRTP(*b);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->payloadType, 96);
    if (last) {
      EXPECT_EQ(p->seq, static_cast<std::uint16_t>(last->seq + 1));
      // The timestamp must advance by the previous packet's frame count, its payload bytes over 6;
      // for example, 1152 bytes means 192.
      EXPECT_EQ(p->timestamp, last->timestamp + last->payload.size() / 6);
      EXPECT_EQ(p->ssrc, last->ssrc);
    }
    last = p;
    payloads.append(p->payload.begin(), p->payload.end());
    const auto n = engine::decodePayload(p->payload, 24, 2, frames);
    decoded.insert(decoded.end(), frames.begin(), frames.begin() + static_cast<long>(2 * n));
    ++packets;
  }
  ASSERT_EQ(gst.wait(5s), 0) << gst.err();
  const auto source = netpeer::slurp(file);
  // More packets than the 50 source buffers is expected here, because the payloader splits them.
  EXPECT_GT(packets, 50);
  // 50 buffers × 480 frames × 6 bytes = 144000 payload bytes in total.
  EXPECT_EQ(payloads.size(), 50u * 480 * 6);
  EXPECT_TRUE(payloads == source) << "payload bytes differ from the source samples";
  // One float per 3-byte sample.
  ASSERT_EQ(decoded.size(), source.size() / 3);
  // Spot-checks every 997th sample rather than all of them.
  for (std::size_t i = 0; i < decoded.size(); i += 997) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(source.data()) + 3 * i;
    // The three big-endian bytes go into the top of a 32-bit value, and the shift right by 8
    // sign-extends; for example, 80 00 00 gives -8388608, which is -1.0 after dividing by 2^23.
    const std::int32_t v = static_cast<std::int32_t>((s[0] << 24) | (s[1] << 16) | (s[2] << 8)) >> 8;
    EXPECT_EQ(decoded[i], static_cast<float>(v) / 8388608.0f) << i;
  }
}

// Decoded by ffmpeg into raw big-endian 24-bit samples.
std::string ffmpegRaw(const fs::path& dir) { return netpeer::slurp(dir / "ff.raw"); }

TEST_F(NetInterop, FfmpegPlaysAnSdpFileWeWrote) {
  // Both runs reuse the same file names; -y lets ffmpeg overwrite the previous output.
  for (const bool direct : {true, false}) {
    const std::uint16_t port = netpeer::freePort();
    const auto sdpFile = dir_ / "stream.sdp";
    std::ofstream(sdpFile) << engine::buildSDP(loopbackStream(port, direct));
    netpeer::Proc ff(fmt::format("ffmpeg -nostdin -y -protocol_whitelist file,udp,rtp -i {} "
                                 "-t 0.5 -c:a pcm_s24be -f s24be {}",
                                 sdpFile.string(), (dir_ / "ff.raw").string()),
                     dir_, "ffmpeg");
    const auto sent = stream(ff, port);
    ASSERT_EQ(ff.wait(5s), 0) << ff.err();
    // ffmpeg reports the stream format it picked on stderr.
    EXPECT_NE(ff.err().find("pcm_s24be, 48000 Hz, stereo"), std::string::npos) << ff.err();
    const auto got = ffmpegRaw(dir_);
    // 0.5 s at 48 kHz is 24000 frames of 6 bytes each.
    EXPECT_EQ(got.size(), 24000u * 6) << "direct " << direct;
    EXPECT_GE(matchRun(got, sent), 499u) << "direct " << direct;
  }
}

TEST_F(NetInterop, FfmpegReadsOurSapAnnouncement) {
  const std::uint16_t port = netpeer::freePort(), sapPort = netpeer::freePort();
  const auto sap =
      engine::buildSAP("127.0.0.1", 0x0101, engine::buildSDP(loopbackStream(port, true)), false);
  // ffmpeg knows of the stream only through SAP; stream() repeats the announcement about every 100
  // ms, so one arrives after ffmpeg starts listening.
  netpeer::Proc ff(fmt::format("ffmpeg -nostdin -y -f sap -i sap://127.0.0.1:{} -t 0.5 "
                               "-c:a pcm_s24be -f s24be {}",
                               sapPort, (dir_ / "ff.raw").string()),
                   dir_, "ffmpeg");
  const auto sent = stream(ff, port, sap, sapPort);
  ASSERT_EQ(ff.wait(5s), 0) << ff.err();
  EXPECT_NE(ff.err().find("Input #0, sap"), std::string::npos) << ff.err();
  const auto got = ffmpegRaw(dir_);
  EXPECT_EQ(got.size(), 24000u * 6);
  EXPECT_GE(matchRun(got, sent), 499u);
}

TEST_F(NetInterop, FfmpegSapMuxerAnnouncementAndPacketsParse) {
  netpeer::Udp sapRx, rtpRx;
  // -re makes ffmpeg send at real time for 1.5 s; the SAP muxer announces on its own port and
  // sends RTP to rtpRx.
  netpeer::Proc ff(fmt::format("ffmpeg -nostdin -re -f lavfi -i sine=frequency=1000:sample_rate=48000:"
                               "duration=1.5 -ac 2 -c:a pcm_s24be -metadata title=FromFfmpeg -f sap "
                               "'sap://127.0.0.1:{}?announce_addr=127.0.0.1&announce_port={}'",
                               rtpRx.port(), sapRx.port()),
                   dir_, "ffmpeg");
  std::vector<engine::NetStream> announced;
  int deletions = 0, rtp = 0;
  std::vector<float> frames(2 * 2048);
  float peak = 0;
  while (true) {
    // `alive` is read before receiving, so datagrams sent just before ffmpeg exits are still
    // drained.
    const bool alive = ff.running();
    // SAP is polled without waiting and handled first, so the steady RTP flow cannot starve
    // announcements.
    if (const auto b = sapRx.recv(0)) {
      const auto m = engine::parseSAP(*b);
      ASSERT_TRUE(m);
      // Deletion messages are parsed and stored too; only the first announcement is checked below.
      if (m->deletion) ++deletions;
      const auto s = engine::parseSDP(m->sdp);
      ASSERT_TRUE(s) << m->sdp;
      announced.push_back(*s);
      continue;
    }
    // A 50 ms wait while ffmpeg runs and 300 ms after it exits; the loop ends at the first idle
    // wait after exit.
    if (const auto b = rtpRx.recv(alive ? 50 : 300)) {
      const auto p = engine::parseRTP(*b);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->payloadType, 96);
      const auto n = engine::decodePayload(p->payload, 24, 2, frames);
      for (std::size_t i = 0; i < 2 * n; ++i) peak = std::max(peak, std::abs(frames[i]));
      ++rtp;
      continue;
    }
    if (!alive) break;
  }
  ASSERT_EQ(ff.wait(5s), 0) << ff.err();
  ASSERT_FALSE(announced.empty());
  const auto& s = announced.front();
  EXPECT_EQ(s.name, "FromFfmpeg");
  EXPECT_EQ(s.addr, "127.0.0.1");
  EXPECT_EQ(s.port, rtpRx.port());
  EXPECT_EQ(s.rate, 48000);
  EXPECT_EQ(s.chans, 2);
  EXPECT_EQ(s.bits, 24);
  EXPECT_EQ(deletions, 1);
  EXPECT_GT(rtp, 50);
  // lavfi's sine is at 1/8 full scale, spread from mono to stereo at -3 dB.
  EXPECT_NEAR(peak, 0.125 * std::sqrt(0.5), 0.002);
}

// The multicast form as the sender uses it by default: announcements to the
// SAP group on port 9875 and the stream to a 239.69.x.y group, inside a
// network namespace of the test's own whose loopback carries multicast.
class NetInteropNamespace : public NetInterop {
 protected:
  void SetUp() override {
    NetInterop::SetUp();
    // When skipped, the test body does not run, but TearDown still does; `ns_` is then empty, so
    // no namespace is deleted.
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ns_ = "sorvnet" + std::to_string(getpid());
    const std::string ip = "ip -n " + ns_ + " ";
    ASSERT_EQ(std::system(("ip netns add " + ns_).c_str()), 0);
    ASSERT_EQ(std::system((ip + "link set lo up multicast on").c_str()), 0);
    ASSERT_EQ(std::system((ip + "route add 224.0.0.0/4 dev lo src 127.0.0.1").c_str()), 0);
    // A sending socket created inside the namespace, since this process itself stays outside it.
    tx_ = netpeer::Udp::inNamespace(ns_);
    ASSERT_TRUE(tx_);
  }
  void TearDown() override {
    tx_.reset();
    // Also runs after a failed assertion partway through SetUp, once `ns_` is set.
    if (!ns_.empty()) (void)std::system(("ip netns del " + ns_).c_str());
    NetInterop::TearDown();
  }
  std::string ns_;
  std::optional<netpeer::Udp> tx_;
};

TEST_F(NetInteropNamespace, FfmpegJoinsOurAnnouncedMulticastStream) {
  constexpr std::uint16_t kPort = engine::kDefaultStreamPort;
  const auto sdp = engine::buildSDP(loopbackStream(kPort, false, "239.69.77.1"));
  // A multicast connection line, with its /32 suffix after the group address.
  ASSERT_NE(sdp.find("c=IN IP4 239.69.77.1/32\r\n"), std::string::npos);
  const auto sap = engine::buildSAP("127.0.0.1", 7, sdp, false);
  // ffmpeg runs inside the namespace and listens for SAP on the well-known group and port.
  netpeer::Proc ff(fmt::format("ip netns exec {} ffmpeg -nostdin -y -f sap -i sap://{}:{} -t 0.5 "
                               "-c:a pcm_s24be -f s24be {}",
                               ns_, engine::kSapGroup, engine::kSapPort, (dir_ / "ff.raw").string()),
                   dir_, "ffmpeg");
  // Kept alive for the stream() call because Target holds only its c_str pointer.
  const std::string group(engine::kSapGroup);
  const auto sent =
      stream(ff, kPort, sap, engine::kSapPort, {&*tx_, "239.69.77.1", group.c_str()});
  ASSERT_EQ(ff.wait(5s), 0) << ff.err();
  const auto got = ffmpegRaw(dir_);
  EXPECT_EQ(got.size(), 24000u * 6);
  EXPECT_GE(matchRun(got, sent), 499u);
}

}  // namespace
