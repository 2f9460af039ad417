// The wire formats as built and as parsed, with the malformed inputs a
// network can deliver.
#include "engine/netaudio/netaudio_proto.h"

#include "base/rt.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns text into raw bytes so that control messages can be fed to parseControl.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes rtpHeader(std::uint8_t b0, std::size_t payload) {
  // A 12-byte RTP header: first byte b0 (version, padding, extension and CSRC count bits), payload
  // type 96, sequence 0x1234, timestamp 0xdeadbeef, SSRC 0x01020304. It is followed by `payload`
  // filler bytes of 0x55.
  Bytes b{b0, 0x60, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4};
  b.resize(b.size() + payload, 0x55);
  return b;
}

TEST(NetProtoRtp, ParsesHeaderFieldsAndPayloadView) {
  Bytes b = rtpHeader(0x80, 6);
  b[1] = 0xE1;  // marker and payload type 97: both accepted
  const auto p = engine::parseRTP(b);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payloadType, 97);
  EXPECT_EQ(p->seq, 0x1234);
  EXPECT_EQ(p->timestamp, 0xdeadbeefu);
  EXPECT_EQ(p->ssrc, 0x01020304u);
  // The payload is a view into the caller's buffer, starting just past the 12-byte header.
  EXPECT_EQ(p->payload.data(), b.data() + 12);
  EXPECT_EQ(p->payload.size(), 6u);
}

TEST(NetProtoRtp, HeaderVariantsTable) {
  struct Case {
    const char* what;
    Bytes packet;
    bool ok;
    std::size_t payload;
  };
  // 0x82 means version 2 with two CSRCs, so the header is 12 + 8 = 20 bytes and 3 bytes are left
  // for payload.
  Bytes csrc = rtpHeader(0x82, 8 + 3);  // two CSRCs, 3 payload bytes
  Bytes ext = rtpHeader(0x90, 4 + 8 + 2);
  // Bytes 14 and 15 give the extension length in 32-bit words. Two words plus the 4-byte extension
  // header skip 12 bytes, which leaves 2 bytes of payload.
  ext[14] = 0, ext[15] = 2;  // extension of two words
  Bytes extOver = rtpHeader(0x90, 4 + 4);
  extOver[14] = 0, extOver[15] = 2;  // declares 8 bytes, holds 4
  // The extension bit is set, but only 3 bytes follow the header, fewer than the 4-byte extension
  // header needs.
  Bytes extShort = rtpHeader(0x90, 3);
  Bytes padAll = rtpHeader(0xA0, 4);
  // The last byte counts the padding including itself. padSome drops 2 of its 8 bytes, leaving 6;
  // padOver claims 5 of its 4 bytes and is rejected.
  padAll.back() = 4;  // padding equal to the payload: a packet with no audio
  Bytes padOver = rtpHeader(0xA0, 4);
  padOver.back() = 5;
  Bytes padSome = rtpHeader(0xA0, 8);
  padSome.back() = 2;
  // A packet with no bytes after the header is rejected, yet padding that eats the whole payload
  // is accepted with an empty payload. A CSRC count of 15 (0x8F) needs 60 bytes but only 20 are
  // present.
  const Case cases[] = {
      {"empty", {}, false, 0},
      {"11 bytes", Bytes(11, 0x80), false, 0},
      {"12 bytes, no payload", rtpHeader(0x80, 0), false, 0},
      {"13 bytes", rtpHeader(0x80, 1), true, 1},
      {"version 1", rtpHeader(0x40, 6), false, 0},
      {"version 3", rtpHeader(0xC0, 6), false, 0},
      {"two CSRCs", csrc, true, 3},
      {"CSRC count past the end", rtpHeader(0x8F, 20), false, 0},
      {"extension", ext, true, 2},
      {"extension past the end", extOver, false, 0},
      {"extension header cut", extShort, false, 0},
      {"padding = payload", padAll, true, 0},
      {"padding > payload", padOver, false, 0},
      {"padding 2", padSome, true, 6},
  };
  for (const auto& c : cases) {
    const auto p = engine::parseRTP(c.packet);
    EXPECT_EQ(p.has_value(), c.ok) << c.what;
    if (p && c.ok) {
      EXPECT_EQ(p->payload.size(), c.payload) << c.what;
    }
  }
}

// Samples become 24-bit big-endian two's complement scaled by 8388607 (0x7FFFFF). 0.5 gives
// 4194303 (0x3FFFFF), with the half dropped, and -0.5 gives 0xC00001. Values beyond ±1 clamp, so
// -1 and -7 both give 0x800001 and never 0x800000. NaN and infinity give silence rather than a
// clamped full scale.
TEST(NetProtoRtp, SampleEncodingTable) {
  const struct {
    float x;
    std::uint8_t b[3];
  } cases[] = {
      {-1.0f, {0x80, 0x00, 0x01}},
      {1.0f, {0x7F, 0xFF, 0xFF}},
      {1.5f, {0x7F, 0xFF, 0xFF}},
      {-7.0f, {0x80, 0x00, 0x01}},
      {0.5f, {0x3F, 0xFF, 0xFF}},
      {0.0f, {0, 0, 0}},
      {-0.5f, {0xC0, 0x00, 0x01}},
      {std::numeric_limits<float>::quiet_NaN(), {0, 0, 0}},
      {std::numeric_limits<float>::infinity(), {0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::uint8_t out[3];
    engine::encodeSample(c.x, out);
    EXPECT_EQ(Bytes(out, out + 3), Bytes(c.b, c.b + 3)) << c.x;
  }
}

TEST(NetProtoRtp, BuiltPacketRoundTrips) {
  std::vector<float> samples(2 * engine::kMulticastFrames);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.1f * i) * 0.9f;
  Bytes buf(engine::rtpPacketSize(engine::kMulticastFrames));
  const auto n = engine::buildRTP(65535, 0xfffffff0u, {9, 8, 7, 6}, samples, buf);
  // 48 stereo frames at 3 bytes per sample make 288 payload bytes, which is 6 * 48.
  ASSERT_EQ(n, 12u + 6 * 48);
  // First byte 0x80 is version 2 with no flags, and 0x60 is payload type 96. The sequence,
  // timestamp and SSRC follow big-endian.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 12),
            (Bytes{0x80, 0x60, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf0, 9, 8, 7, 6}));
  const auto p = engine::parseRTP(std::span(buf).first(n));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ssrc, 0x09080706u);
  std::vector<float> back(samples.size());
  ASSERT_EQ(engine::decodePayload(p->payload, 24, 2, back), 48u);
  // 2.4e-7 is about two steps of 1/8388607, which covers the rounding of encoding and decoding.
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(back[i], samples[i], 2.4e-7) << i;

  // A buffer one byte short yields 0, and so does a span of three samples, an odd count for two
  // channels.
  EXPECT_EQ(engine::buildRTP(0, 0, {}, samples, std::span(buf).first(n - 1)), 0u);
  EXPECT_EQ(engine::buildRTP(0, 0, {}, std::span(samples).first(3), buf), 0u);
}

// Build, parse, decode and the control check run 100 times inside an AudioWork scope. The count
// read after the scope ends must be zero.
TEST(NetProtoRtp, PerPacketFunctionsDoNotAllocate) {
  std::vector<float> samples(2 * engine::kDirectFrames, 0.25f), back(samples.size());
  Bytes buf(engine::rtpPacketSize(engine::kDirectFrames));
  testsupport::resetAudioAllocs();
  {
    base::AudioWork work;
    for (std::uint16_t seq = 0; seq < 100; ++seq) {
      const auto n = engine::buildRTP(seq, seq, {}, samples, buf);
      const auto p = engine::parseRTP(std::span(buf).first(n));
      ASSERT_TRUE(p);
      ASSERT_EQ(engine::decodePayload(p->payload, 24, 2, back), engine::kDirectFrames);
      // The first 7 bytes of an RTP packet are not a control message.
      ASSERT_EQ(engine::parseControl(std::span(buf).first(7)), engine::Control::None);
    }
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

TEST(NetProtoRtp, PayloadDecodingTable) {
  // Frames of 3 channels at 16 bits: L, R, skipped third; a dangling byte.
  const Bytes s16{0x80, 0x00, 0x40, 0x00, 0x12, 0x34, 0x7f, 0xff, 0xff, 0xff, 0, 0, 0xAB};
  // 24-bit decoding divides by 8388608: 0x800000 is -1 and 0x000001 is 2^-23. The trailing 0xff is
  // not a whole frame.
  const Bytes s24mono{0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0xff};
  const struct {
    const char* what;
    Bytes payload;
    int bits, chans;
    std::vector<float> out;
  } cases[] = {
      {"16-bit, 3 channels", s16, 16, 3,
       {-1.0f, 0.5f, 32767.0f / 32768.0f, -1.0f / 32768.0f}},
      {"24-bit mono fed to both", s24mono, 24, 1,
       {-1.0f, -1.0f, 1.1920928955078125e-07f, 1.1920928955078125e-07f}},
      {"bits other than 16 are 24", s24mono, 20, 1,
       {-1.0f, -1.0f, 1.1920928955078125e-07f, 1.1920928955078125e-07f}},
      {"no whole frame", Bytes{1}, 24, 2, {}},
      {"no channels", s16, 16, 0, {}},
  };
  for (const auto& c : cases) {
    // 99 fills the output so that a value not written would show. Output is always interleaved
    // stereo, and n counts frames, so n * 2 values are compared.
    std::vector<float> out(16, 99.0f);
    const auto n = engine::decodePayload(c.payload, c.bits, c.chans, out);
    ASSERT_EQ(n * 2, c.out.size()) << c.what;
    for (std::size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(out[i], c.out[i]) << c.what << i;
  }
  // Two floats hold exactly one stereo frame, so only one of the two frames is decoded.
  std::vector<float> small(2);  // room for one frame only
  EXPECT_EQ(engine::decodePayload(s16, 16, 3, small), 1u);
}

TEST(NetProtoSdp, BuildsTheAnnouncedText) {
  engine::SdpParams p{.name = "Bus 1", .origin = "192.168.1.5", .addr = "239.69.1.2",
                      .port = 5004, .rate = 48000, .chans = 2, .sessionId = 4000000000u,
                      .framesPerPacket = 48, .direct = false};
  // ptime is framesPerPacket / rate in milliseconds: 48 / 48000 gives 1. A multicast connection
  // carries the "/32" suffix.
  EXPECT_EQ(engine::buildSDP(p),
            "v=0\r\no=- 4000000000 0 IN IP4 192.168.1.5\r\ns=Bus 1\r\nc=IN IP4 239.69.1.2/32\r\n"
            "t=0 0\r\na=tool:Sorvane X\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n"
            "a=ptime:1\r\na=recvonly\r\na=ts-refclk:local\r\na=mediaclk:direct=0\r\n");
  p.direct = true;
  p.addr = "192.168.1.5";
  p.port = 5011;
  p.framesPerPacket = 240;
  // Line breaks in the name become spaces, so a name cannot add its own attribute line.
  p.name = "Evil\r\na=x-sov-direct:0";
  const auto s = engine::buildSDP(p);
  EXPECT_NE(s.find("\r\nc=IN IP4 192.168.1.5\r\n"), std::string::npos);
  EXPECT_NE(s.find("\r\na=ptime:5\r\n"), std::string::npos);
  // A direct stream has a unicast connection with no suffix, and it ends with the direct attribute
  // after mediaclk. 240 / 48000 gives a ptime of 5.
  EXPECT_TRUE(s.ends_with("a=mediaclk:direct=0\r\na=x-sov-direct:1\r\n"));
  EXPECT_NE(s.find("\r\ns=Evil  a=x-sov-direct:0\r\n"), std::string::npos);  // no injected line
  p.rate = 44100;
  p.framesPerPacket = 48;
  // 48 / 44100 ms is written with 15 significant digits.
  EXPECT_NE(engine::buildSDP(p).find("\r\na=ptime:1.08843537414966\r\n"), std::string::npos);
}

TEST(NetProtoSdp, ParsesWhatWeBuild) {
  const engine::SdpParams p{.name = "Küche", .origin = "10.0.0.7", .addr = "10.0.0.7",
                            .port = 5012, .rate = 48000, .chans = 2, .sessionId = 77,
                            .framesPerPacket = 240, .direct = true};
  const auto s = engine::parseSDP(engine::buildSDP(p));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "Küche");
  EXPECT_EQ(s->addr, "10.0.0.7");
  EXPECT_EQ(s->port, 5012);
  EXPECT_EQ(s->rate, 48000);
  EXPECT_EQ(s->chans, 2);
  EXPECT_EQ(s->bits, 24);
  EXPECT_EQ(s->origin, "10.0.0.7");
  EXPECT_EQ(s->tool, "Sorvane X");
  EXPECT_TRUE(s->direct);
  // The key is "sessionId@origin addr:port".
  EXPECT_EQ(s->key, "77@10.0.0.7 10.0.0.7:5012");
}

std::string sdp(std::string_view body) {
  return "v=0\no=- 1 0 IN IP4 10.1.1.1\ns=S\n" + std::string(body);
}

TEST(NetProtoSdp, ParseRulesTable) {
  const struct {
    const char* what;
    std::string text;
    bool ok;
    std::string addr;
    int port, rate, chans, bits;
  } cases[] = {
      {"plain", sdp("c=IN IP4 239.1.1.1/32\nm=audio 5004 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"),
       true, "239.1.1.1", 5004, 48000, 2, 24},
      {"lower case, no channel part",
       sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 l24/44100\n"), true,
       "10.0.0.1", 6000, 44100, 1, 24},
      {"L16 with CR LF", sdp("c=IN IP4 10.0.0.1\r\nm=audio 6000 RTP/AVP 97\r\na=rtpmap:97 L16/96000/8\r\n"),
       true, "10.0.0.1", 6000, 96000, 8, 16},
      {"first connection wins",
       sdp("c=IN IP4 10.0.0.1\nc=IN IP4 10.0.0.2\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"),
       true, "10.0.0.1", 6000, 48000, 2, 24},
      {"rtpmap before m= line", sdp("c=IN IP4 10.0.0.1\na=rtpmap:96 L24/48000/2\nm=audio 6000 RTP/AVP 96\n"),
       false, "", 0, 0, 0, 0},
      {"missing rtpmap", sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\n"), false, "", 0, 0, 0, 0},
      {"rtpmap for another type", sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:97 L24/48000/2\n"),
       false, "", 0, 0, 0, 0},
      {"rtpmap with three fields",
       sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2 x\n"), false, "", 0,
       0, 0, 0},
      {"other encoding", sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 opus/48000/2\n"),
       false, "", 0, 0, 0, 0},
      {"connection not an address", sdp("c=IN IP4 evil.example\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"),
       false, "", 0, 0, 0, 0},
      {"connection beyond IPv4", sdp("c=IN IP4 10.0.0.300\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"),
       false, "", 0, 0, 0, 0},
      {"IPv6 text named IPv4", sdp("c=IN IP4 ff0e::1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"),
       false, "", 0, 0, 0, 0},
      {"IPv6 only", sdp("c=IN IP6 ff0e::1/3\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"), false,
       "", 0, 0, 0, 0},
      {"IPv6 first, then IPv4",
       sdp("c=IN IP6 ff0e::1/3\nc=IN IP4 10.0.0.2\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"), true,
       "10.0.0.2", 6000, 48000, 2, 24},
      {"bad connection, then a good one",
       sdp("c=IN IP4 x\nc=IN IP4 10.0.0.2\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"), true,
       "10.0.0.2", 6000, 48000, 2, 24},
      {"no connection", sdp("m=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"), false, "", 0, 0, 0, 0},
      {"port 0", sdp("c=IN IP4 10.0.0.1\nm=audio 0 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"), false,
       "", 0, 0, 0, 0},
      {"port beyond 65535", sdp("c=IN IP4 10.0.0.1\nm=audio 70000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"),
       false, "", 0, 0, 0, 0},
      {"port not a number", sdp("c=IN IP4 10.0.0.1\nm=audio 50x RTP/AVP 96\na=rtpmap:96 L24/48000/2\n"),
       false, "", 0, 0, 0, 0},
      {"absurd rate", sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/2000000000/2\n"),
       false, "", 0, 0, 0, 0},
      {"rate overflowing int", sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/99999999999/2\n"),
       false, "", 0, 0, 0, 0},
      {"rate too low", sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/7999/2\n"),
       false, "", 0, 0, 0, 0},
      {"rate 192000, 64 channels",
       sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/192000/64\n"), true,
       "10.0.0.1", 6000, 192000, 64, 24},
      {"65 channels", sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/65\n"),
       false, "", 0, 0, 0, 0},
      {"negative channels", sdp("c=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/-2\n"),
       false, "", 0, 0, 0, 0},
      {"empty name", "v=0\ns= \nc=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n",
       false, "", 0, 0, 0, 0},
      {"garbage", "\x01\x02\n\n\r\r\nm=audio\na=rtpmap:\no=\n", false, "", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto s = engine::parseSDP(c.text);
    EXPECT_EQ(s.has_value(), c.ok) << c.what;
    // Fields are compared only for texts the case expects to parse.
    if (!s || !c.ok) continue;
    EXPECT_EQ(s->addr, c.addr) << c.what;
    EXPECT_EQ(s->port, c.port) << c.what;
    EXPECT_EQ(s->rate, c.rate) << c.what;
    EXPECT_EQ(s->chans, c.chans) << c.what;
    EXPECT_EQ(s->bits, c.bits) << c.what;
  }
}

TEST(NetProtoSdp, KeyWithoutOriginAndForeignBytes) {
  // With no o= line the key starts with a bare "@". Each stray byte of the name becomes the same
  // three-byte sequence, so dumping the stream as JSON does not throw.
  const auto s = engine::parseSDP(
      "s=Caf\xe9 \xff\nc=IN IP4 10.0.0.1\nm=audio 6000 RTP/AVP 96\na=rtpmap:96 L24/48000/2\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->key, "@ 10.0.0.1:6000");
  EXPECT_EQ(s->name, "Caf\xef\xbf\xbd \xef\xbf\xbd");
  nlohmann::ordered_json j = *s;
  EXPECT_NO_THROW((void)j.dump());
}

TEST(NetProtoSdp, NetStreamJsonKeysInOrderAndNullsReadAsZero) {
  engine::NetStream s;
  s.name = "A";
  s.port = 5004;
  s.manual = true;
  s.key = "1@x";
  const nlohmann::ordered_json j = s;
  // Every field is written, in a fixed order, with defaults for the ones left unset.
  EXPECT_EQ(j.dump(),
            R"({"name":"A","addr":"","port":5004,"rate":0,"chans":0,"bits":0,"origin":"",)"
            R"("tool":"","local":false,"direct":false,"manual":true})");
  // A null port reads as 0, and absent fields keep their defaults.
  const auto back = nlohmann::ordered_json::parse(R"({"name":"B","port":null,"direct":true})")
                        .get<engine::NetStream>();
  EXPECT_EQ(back.name, "B");
  EXPECT_EQ(back.port, 0);
  EXPECT_TRUE(back.direct);
}

TEST(NetProtoSap, BuildsAnnouncementAndDeletion) {
  const std::string text = "v=0\r\ns=x\r\n";
  const auto a = engine::buildSAP("192.168.1.20", 0xBEEF, text, false);
  // 0x20 is SAP version 1 with an IPv4 origin, followed by auth length 0, the message id hash
  // 0xBEEF big-endian and the origin's four bytes. A payload type string with its terminating zero
  // comes next, then the SDP.
  const Bytes head{0x20, 0, 0xBE, 0xEF, 192, 168, 1, 20};
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 8), head);
  EXPECT_EQ(std::string(a.begin() + 8, a.begin() + 24), std::string("application/sdp\0", 16));
  EXPECT_EQ(std::string(a.begin() + 24, a.end()), text);
  const auto d = engine::buildSAP("not-an-address", 1, text, true);
  // Deletion sets bit 0x04 (0x24). Origin text that is not an address is written as four zero
  // bytes.
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 8), (Bytes{0x24, 0, 0, 1, 0, 0, 0, 0}));

  const auto pa = engine::parseSAP(a);
  ASSERT_TRUE(pa);
  EXPECT_EQ(pa->sdp, text);
  EXPECT_FALSE(pa->deletion);
  const auto pd = engine::parseSAP(d);
  ASSERT_TRUE(pd);
  EXPECT_TRUE(pd->deletion);
}

TEST(NetProtoSap, ParseRulesTable) {
  // The auth length counts 32-bit words, so 4 * auth filler bytes are added. Bit 0x10 (IPv6
  // origin) adds 12 more bytes, making a 16-byte origin.
  const auto pkt = [](std::uint8_t b0, std::uint8_t auth, std::string_view rest) {
    Bytes b{b0, auth, 0, 1, 10, 0, 0, 1};
    b.resize(b.size() + 4 * auth, 0xAA);
    if (b0 & 0x10) b.resize(b.size() + 12, 0xBB);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  const std::string typed = std::string("application/sdp\0", 16) + "v=0\ns=a\n";
  const struct {
    const char* what;
    Bytes packet;
    bool ok;
    std::string sdp;
  } cases[] = {
      {"typed", pkt(0x20, 0, typed), true, "v=0\ns=a\n"},
      {"plain v=0", pkt(0x20, 0, "v=0\ns=b\n"), true, "v=0\ns=b\n"},
      {"other type text", pkt(0x20, 0, std::string("text/x\0v=0", 10)), true, "v=0"},
      {"neither v=0 nor a zero byte", pkt(0x20, 0, "application/sdp"), false, ""},
      {"encrypted, plain SDP", pkt(0x22, 0, "v=0\ns=b\n"), false, ""},
      {"compressed bit ignored", pkt(0x21, 0, "v=0\n"), true, "v=0\n"},
      {"version 0", pkt(0x00, 0, typed), false, ""},
      {"version 2", pkt(0x40, 0, typed), false, ""},
      {"authentication skipped", pkt(0x20, 2, "v=0\n"), true, "v=0\n"},
      {"IPv6 origin skipped", pkt(0x30, 0, "v=0\n"), true, "v=0\n"},
      {"authentication past the end", Bytes{0x20, 200, 0, 0, 1, 2, 3, 4, 'v', '=', '0'}, false, ""},
      {"header only", pkt(0x20, 0, ""), false, ""},
      {"7 bytes", Bytes{0x20, 0, 0, 0, 0, 0, 0}, false, ""},
  };
  for (const auto& c : cases) {
    const auto m = engine::parseSAP(c.packet);
    EXPECT_EQ(m.has_value(), c.ok) << c.what;
    if (m && c.ok) {
      EXPECT_EQ(m->sdp, c.sdp) << c.what;
    }
  }
}

// Only the exact seven upper-case bytes match. A trailing newline, a shorter text, lower case or
// empty input all give None.
TEST(NetProtoControl, OnlyTheExactSevenBytes) {
  const struct {
    std::string text;
    engine::Control c;
  } cases[] = {
      {"SOVSUB1", engine::Control::Subscribe},
      {"SOVBYE1", engine::Control::Bye},
      {"SOVSDP1", engine::Control::SdpQuery},
      {"SOVSUB1\n", engine::Control::None},
      {"SOVSUB", engine::Control::None},
      {"sovsub1", engine::Control::None},
      {"", engine::Control::None},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::parseControl(bytes(c.text)), c.c) << c.text;
}

}  // namespace
