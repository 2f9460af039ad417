// Real senders on another "computer": GStreamer's L16 and L24 payloaders,
// and our own sending bus, in a second network namespace across a veth
// pair, received by a channel and played through a bus on its virtual clock;
// and our sender found only through the peer list, its announcements dropped
// by a firewall rule on the receiving side.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "engine/channel.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_output.h"
#include "engine/netaudio/netaudio_peers.h"
#include "engine/resample.h"
#include "engine/ring.h"
#include "net_peer.h"
#include "net_rig.h"
#include "support/netns.h"
#include "support/pulse_env.h"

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

// Our receiving engine in side B of a fresh pair of namespaces (the
// process's stream directory then listens there); `send` adds our engine in
// side A, sending its bus 0 under a name and rendered by the test, and
// leaves the calling thread in side A. `ns` is empty when no pair could be
// made (the reason in `why`).
struct AcrossPair {
  AcrossPair() {
    ns = NetnsPair::make(&why);
    if (!ns) return;
    NetnsPair::Enter inB(*ns, NetnsPair::B);
    if (inB.ok()) rx = std::make_unique<netrig::Rig>(12);
    else why = "cannot enter side B";
  }
  bool send(const char* name, bool multicast) {
    inA.emplace(*ns, NetnsPair::A);
    if (!inA->ok()) return false;
    tx = engine::NewEngine(nullptr);
    engine::SetNetEnabled(*tx, true);
    engine::BusConfig b;
    b.netOut = true;
    b.netMulticast = multicast;
    b.netName = name;
    bus.emplace(*tx, b);
    return bus->ok();
  }
  // A channel in side B playing the stream found by `name`; its id, the
  // start error (empty when it started) in *err.
  std::int64_t receive(const char* name, std::string* err) {
    NetnsPair::Enter inB(*ns, NetnsPair::B);
    engine::ChannelConfig c;
    c.netName = name;
    c.netBufMs = 300;  // room for a loaded machine
    return rx->addNet(c, err);
  }
  std::string why;
  std::optional<NetnsPair> ns;
  std::unique_ptr<netrig::Rig> rx;
  std::optional<NetnsPair::Enter> inA;
  std::unique_ptr<engine::Engine> tx;
  std::optional<netrig::HandRenderedBus> bus;
};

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
    AcrossPair pair;
    if (!pair.ns) GTEST_SKIP() << pair.why;
    ASSERT_TRUE(pair.rx) << pair.why;
    ASSERT_TRUE(pair.send("Stage", k.multicast));
    auto& rx = pair.rx;
    auto& tx = pair.tx;
    auto& bus = *pair.bus;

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
        std::string err;
        id = pair.receive("Stage", &err);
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

// A sender on a computer whose announcements never arrive (a firewall rule
// on the receiving side drops every multicast datagram) is found only by
// asking it: through the configured peer list, then played.
TEST(NetReceiveInterop, PeerListFindsASenderWhoseAnnouncementsAreBlocked) {
  AcrossPair pair;
  if (!pair.ns) GTEST_SKIP() << pair.why;
  ASSERT_TRUE(pair.rx) << pair.why;
  auto& ns = pair.ns;
  auto& rx = pair.rx;
  bool ok = false;
  testsupport::sh(ns->exec(NetnsPair::B) +
                      "nft 'add table ip sorvpeer; add chain ip sorvpeer in { type filter hook input priority 0; };"
                      " add rule ip sorvpeer in ip daddr 224.0.0.0/4 udp dport 9875 counter drop;"
                      " add rule ip sorvpeer in ip daddr 224.0.0.0/4 drop' 2>&1",
                  &ok);
  ASSERT_TRUE(ok) << "nft could not add the multicast block";
  // Announcements dropped so far on side B.
  const auto dropped = [&] {
    const auto out = testsupport::sh(ns->exec(NetnsPair::B) + "nft list chain ip sorvpeer in");
    const auto at = out.find("packets ");
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + 8));
  };
  ASSERT_TRUE(pair.send("Far", false));
  auto& tx = pair.tx;
  auto& bus = *pair.bus;

  std::vector<float> in(2 * 480, 0.25f), out(2 * 480);
  auto next = std::chrono::steady_clock::now();
  // Renders in real time until `done` holds or `limit` has passed.
  const auto renderUntil = [&](auto done, std::chrono::milliseconds limit) {
    for (auto left = limit; left.count() > 0 && !done(); left -= 10ms) {
      bus.block(in, out);
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
    return done();
  };

  // The sender announces at once; the announcement is dropped, and nothing
  // else tells side B of the stream.
  ASSERT_TRUE(renderUntil([&] { return dropped() > 0; }, 3000ms)) << "no announcement reached the block";
  renderUntil([] { return false; }, 1000ms);
  ASSERT_FALSE(engine::netDir().byName("Far")) << "the stream was found past the block";

  engine::SetNetPeers({NetnsPair::addr(NetnsPair::A)});
  const bool found = renderUntil([] { return engine::netDir().byName("Far").has_value(); }, 12000ms);
  ASSERT_TRUE(found) << "the peer never answered";
  const auto s = *engine::netDir().byName("Far");
  EXPECT_TRUE(s.viaPeer);
  EXPECT_TRUE(s.direct);
  EXPECT_EQ(s.addr, NetnsPair::addr(NetnsPair::A));

  std::string err;
  const std::int64_t id = pair.receive("Far", &err);
  ASSERT_EQ(err, "");
  // Two seconds of the stream played, and the bus heard it.
  ASSERT_TRUE(renderUntil([&] { return rx->status(id)->packets * 240 > 2 * 48000; }, 10000ms))
      << "the stream found through the peer never played";
  const auto st = rx->status(id);
  EXPECT_TRUE(st->ok);
  EXPECT_EQ(st->lost, 0);
  const auto& got = rx->tap->buf;
  EXPECT_TRUE(std::any_of(got.begin(), got.begin() + 2 * static_cast<std::ptrdiff_t>(rx->tap->frames()),
                          [](float x) { return x > 0.1f; }))
      << "the bus never played the sender's level";
  EXPECT_GT(dropped(), 1) << "announcements stopped being dropped";

  engine::SetNetPeers({});
  rx.reset();
  engine::SetNetEnabled(*tx, false);
}

}  // namespace
