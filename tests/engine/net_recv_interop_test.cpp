// Real senders on another "computer": GStreamer's L16 and L24 payloaders,
// and our own sending bus, in a second network namespace across a veth
// pair, received by a channel and played through a bus on its virtual clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "engine/channel.h"
#include "engine/netaudio_directory.h"
#include "engine/netaudio_output.h"
#include "engine/resample.h"
#include "engine/ring.h"
#include "net_peer.h"
#include "net_rig.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using testsupport::NetnsPair;

TEST(NetReceiveInterop, GStreamerSendersAcrossNamespaces) {
  std::string why;
  auto ns = NetnsPair::make(&why);
  if (!ns) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    const char* caps;
    const char* pay;
    const char* dest;  // unicast to side B, or a multicast group
    int rate, chans, bits;
  };
  const std::vector<Case> cases = {
      {"44.1 kHz mono L16 unicast", "format=S16BE,rate=44100,channels=1", "rtpL16pay", NetnsPair::addr(NetnsPair::B),
       44100, 1, 16},
      {"48 kHz stereo L24 multicast", "format=S24BE,rate=48000,channels=2", "rtpL24pay", "239.69.77.7", 48000, 2, 24},
  };
  const auto dir = std::filesystem::temp_directory_path() / ("sorv-nr-gst-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& k : cases) {
    NetnsPair::Enter inB(*ns, NetnsPair::B);
    ASSERT_TRUE(inB.ok());
    netrig::Rig rig(4);
    const std::uint16_t port = netpeer::freePort();
    engine::ChannelConfig c;
    c.netAddr = k.dest;
    c.netPort = port;
    c.netRate = k.rate;
    c.netChans = k.chans;
    c.netBits = k.bits;
    c.netBufMs = 100;
    std::string err;
    const auto id = rig.addNet(c, &err);
    ASSERT_EQ(err, "") << k.name;
    netpeer::Proc gst(ns->exec(NetnsPair::A) +
                          fmt::format("gst-launch-1.0 -q audiotestsrc is-live=true freq=1000 volume=0.5 ! "
                                      "audioconvert ! audio/x-raw,{} ! {} ! udpsink host={} port={} "
                                      "multicast-iface=sv0 ttl-mc=1",
                                      k.caps, k.pay, k.dest, port),
                      dir, "gst");
    ASSERT_TRUE(netrig::waitFor([&] { return rig.tap->frames() >= 3 * 48000; }, 15s)) << k.name << gst.err();
    const auto tone = netrig::readTone(rig.tap->buf, 2 * 48000, 3 * 48000);
    EXPECT_NEAR(tone.hz, 1000, 5) << k.name;
    EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.03) << k.name;
    // Both sides carry the signal, also from a mono stream.
    const auto right = netrig::readTone(
        std::vector<float>(rig.tap->buf.begin() + 1, rig.tap->buf.end()), 2 * 48000, 3 * 48000 - 1);
    EXPECT_NEAR(right.rms, tone.rms, 0.01) << k.name;
    const auto st = rig.status(id);
    ASSERT_TRUE(st && st->running) << k.name;
    EXPECT_TRUE(st->ok) << k.name;
    EXPECT_EQ(st->lost, 0) << k.name;
    gst.interrupt();
    gst.wait(3s);
  }
  std::filesystem::remove_all(dir);
}

// What a receiver at the engine rate plays of `rendered` while its drift
// correction is still 0: the samples as sent (24 bits), through the
// receiver's band-limiting resampler at step 1.
std::vector<float> asReceived(const std::vector<float>& rendered) {
  std::vector<std::uint8_t> wire(3 * rendered.size());
  for (std::size_t i = 0; i < rendered.size(); ++i) engine::encodeSample(rendered[i], &wire[3 * i]);
  std::vector<float> sent(rendered.size());
  engine::decodePayload(wire, 24, 2, sent);
  engine::sincResampler rs(0.92);
  rs.reserve(sent.size() / 2);
  std::vector<float> out;
  out.reserve(sent.size() + 64);
  rs.process(sent, 1.0, out);
  return out;
}

// Our bus sending in side A, our channel receiving it in side B, found by
// name through the stream directory: a multicast stream, and a direct
// stream the receiver subscribes to. Every sample the channel plays in its
// first seconds is the sent one, within one step of 24 bits.
TEST(NetReceiveInterop, OurOwnSenderAcrossNamespaces) {
  struct Case {
    const char* name;
    bool multicast;
  };
  const Case cases[] = {{"multicast", true}, {"direct, subscribed", false}};
  for (const auto& k : cases) {
    std::string why;
    auto ns = NetnsPair::make(&why);
    if (!ns) GTEST_SKIP() << why;
    // The receiver first: the process's stream directory listens in side B.
    std::optional<NetnsPair::Enter> inB(std::in_place, *ns, NetnsPair::B);
    ASSERT_TRUE(inB->ok());
    auto rx = std::make_unique<netrig::Rig>(12);
    inB.reset();

    NetnsPair::Enter inA(*ns, NetnsPair::A);
    ASSERT_TRUE(inA.ok());
    auto tx = engine::NewEngine(nullptr);
    engine::SetNetEnabled(*tx, true);
    engine::BusConfig b;
    b.netOut = true;
    b.netMulticast = k.multicast;
    b.netName = "Stage";
    netrig::HandRenderedBus bus(*tx, b);
    ASSERT_TRUE(bus.ok());

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> in(2 * 480), out(2 * 480), rendered;
    rendered.reserve(2 * 48000 * 30);
    std::int64_t id = -1;
    auto next = std::chrono::steady_clock::now();
    // Rendered in real time until the receiver has played 3 s of it.
    for (int block = 0; block < 3000; ++block) {
      for (auto& x : in) x = d(rng);
      bus.block(in, out);
      rendered.insert(rendered.end(), out.begin(), out.end());
      next += 10ms;
      std::this_thread::sleep_until(next);
      if (id < 0 && engine::netDir().byName("Stage")) {
        NetnsPair::Enter again(*ns, NetnsPair::B);
        engine::ChannelConfig c;
        c.netName = "Stage";
        c.netBufMs = 300;  // room for a loaded machine
        std::string err;
        id = rx->addNet(c, &err);
        ASSERT_EQ(err, "") << k.name;
      }
      if (id >= 0 && rx->status(id)->packets * (k.multicast ? 48 : 240) > 4 * 48000) break;
    }
    ASSERT_GE(id, 0) << k.name << ": the stream was never found";
    const auto st = rx->status(id);
    ASSERT_TRUE(st && st->running) << k.name;
    EXPECT_TRUE(st->ok) << k.name;
    EXPECT_EQ(st->lost, 0) << k.name;
    const auto found = engine::netDir().byName("Stage");
    ASSERT_TRUE(found) << k.name;
    EXPECT_EQ(found->direct, !k.multicast) << k.name;
    if (!k.multicast) {
      const auto outs = engine::NetOutputs(*tx);
      ASSERT_EQ(outs.size(), 1u) << k.name;
      EXPECT_EQ(outs[0].receivers, 1) << k.name;
    }

    // Placed by a run of 64 frames half a second into what was played, then
    // compared over 3 s from just after the receiver's start (its resampler
    // begins on silence).
    const auto ref = asReceived(rendered);
    const auto& got = rx->tap->buf;
    const std::size_t gotFrames = rx->tap->frames();
    std::size_t first = 0;
    while (first < gotFrames && got[2 * first] == 0.0f) ++first;
    const std::size_t probe = first + 24000, run = 64;
    ASSERT_LT(probe + 3 * 48000, gotFrames) << k.name;
    constexpr float kLsb = 1.0f / 8388608;
    const auto matches = [&](std::size_t g, std::size_t r, std::size_t n) {
      for (std::size_t i = 0; i < 2 * n; ++i)
        if (std::abs(got[2 * g + i] - ref[2 * r + i]) > kLsb) return false;
      return true;
    };
    std::size_t at = 0;
    while (2 * (at + run) <= ref.size() && !matches(probe, at, run)) ++at;
    ASSERT_LE(2 * (at + run), ref.size()) << k.name << ": what was played is no run of what was sent";
    const std::size_t from = first + 64;
    ASSERT_GE(at, probe - from) << k.name;
    const std::size_t shift = at - (probe - from);
    std::size_t bad = 0, firstBad = 0;
    for (std::size_t i = 0; i < 3 * 48000; ++i) {
      if (!matches(from + i, shift + i, 1) && bad++ == 0) firstBad = i;
    }
    std::int64_t underruns = -1;
    {
      std::lock_guard lk(rx->e->mu);
      if (auto* ring = rx->e->channels.at(id)->rings[0].load()) underruns = ring->Underruns.load();
    }
    EXPECT_EQ(bad, 0u) << k.name << ": the first at frame " << firstBad << ", ring underruns " << underruns;

    rx.reset();  // the receiver says goodbye while the sender still listens
    engine::SetNetEnabled(*tx, false);
  }
}

}  // namespace
