// Real senders on another "computer": GStreamer's L16 and L24 payloaders in
// a second network namespace across a veth pair, received by a channel and
// played through a bus on its virtual clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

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

}  // namespace
