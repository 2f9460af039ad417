// Sound through the engine on the private sound server: a sine played into a
// null sink, captured by a channel through that sink's loopback entry, mixed
// by a bus on another null sink, recorded from that sink's monitor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "dsp/pan_law.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "support/alloc_counter.h"
#include "server_engine.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using engine::BusConfig;
using engine::ChannelConfig;
using namespace std::chrono_literals;

#define NEED_SERVER() \
  if (!testsupport::haveSoundServer()) GTEST_SKIP() << "no test sound server (scripts/testenv.sh)"

using testsupport::idOf;

double dB(double x) { return 20 * std::log10(x); }

// One side of an interleaved recording.
std::vector<float> side(const std::vector<float>& s, int c) {
  std::vector<float> out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = s[2 * i + static_cast<std::size_t>(c)];
  return out;
}

double rmsOf(const std::vector<float>& s) { return testsupport::rms(s, 0, s.size()); }

// RMS of every 1 ms window: one whole cycle of the 1 kHz test sines.
std::vector<double> cycleLevels(const std::vector<float>& s) {
  std::vector<double> out;
  for (std::size_t at = 0; at + 48 <= s.size(); at += 48) out.push_back(testsupport::rms(s, at, at + 48));
  return out;
}

// Where runs of 1 ms windows of a 1 kHz sine fell below `floor` begin, in
// ms from the start.
std::vector<std::size_t> holesAt(const std::vector<float>& s, double floor) {
  std::vector<std::size_t> at;
  bool inHole = false;
  const auto levels = cycleLevels(s);
  for (std::size_t ms = 0; ms < levels.size(); ++ms) {
    const bool low = levels[ms] < floor;
    if (low && !inHole) at.push_back(ms);
    inHole = low;
  }
  return at;
}

std::int64_t holes(const std::vector<float>& s, double floor) { return static_cast<std::int64_t>(holesAt(s, floor).size()); }

std::string listed(const std::vector<std::size_t>& v) {
  std::string out;
  for (auto x : v) out += (out.empty() ? "" : " ") + std::to_string(x);
  return "[" + out + "]";
}

// The typical cycle level: a dropout the busy host causes does not move it.
double medianLevel(const std::vector<float>& s) { return testsupport::typicalRms(s, 0, s.size(), 48); }

// The streams this process has on the server: "o<index>" for playback,
// "i<index>" for capture.
std::set<std::string> ourStreams() {
  std::set<std::string> out;
  const auto pid = std::to_string(getpid());
  for (const auto& [kind, tag] : {std::pair{"sink-inputs", "o"}, std::pair{"source-outputs", "i"}}) {
    for (const auto& s : testsupport::pactlJson(std::string("list ") + kind)) {
      const auto& p = s["properties"];
      if (p.contains("application.process.id") && p["application.process.id"] == pid) {
        out.insert(tag + std::to_string(s["index"].get<int>()));
      }
    }
  }
  return out;
}

struct Route : ::testing::Test {
  void SetUp() override {
    NEED_SERVER();
    auto c = engine::Context::NewContext(testsupport::deviceLayer());
    ASSERT_TRUE(c) << c.error().text;
    ctx = std::move(*c);
    e = engine::NewEngine(ctx.get());
    src = std::make_unique<testsupport::NullSink>("src");
    dst = std::make_unique<testsupport::NullSink>("dst");
  }
  void TearDown() override {
    if (!e) return;
    for (std::int64_t b = 0; b < engine::kMaxBuses; ++b) engine::RemoveBus(*e, b);
    std::vector<std::int64_t> ids;
    for (auto& [id, ch] : e->channels) ids.push_back(id);
    for (auto id : ids) engine::RemoveChannel(*e, id);
    e.reset();
  }
  ChannelConfig loopChannel(const testsupport::NullSink& from) const {
    ChannelConfig c;
    c.deviceId = idOf(from.name);
    c.isLoopback = true;
    c.busAssignments = {0};
    return c;
  }
  BusConfig busOn(const testsupport::NullSink& to) const {
    BusConfig b;
    b.index = 0;
    b.deviceId = idOf(to.name);
    return b;
  }
  // A fresh null sink keeps sleeping on its idle timer (up to 2 s) before it
  // serves new low-latency streams; wait until sound reaches the bus.
  bool flowing(std::int64_t id) {
    auto& ch = *e->channels.at(id);
    for (int i = 0; i < 100; ++i) {
      for (auto& r : ch.rings) {
        if (auto* ring = r.load(); ring && ring->primes.load() > 0 && ch.level.load() > -120) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Records the bus's sink after the route has settled. The monitor's first
  // 100 ms hold what it buffered before the recorder came; they are dropped.
  std::vector<float> listen(double seconds) {
    std::this_thread::sleep_for(300ms);
    return recordBus(seconds);
  }
  std::vector<float> recordBus(double seconds) { return recordSink(*dst, seconds); }
  static std::vector<float> recordSink(const testsupport::NullSink& sink, double seconds) {
    auto s = testsupport::record(sink.name + ".monitor", seconds + 0.1);
    s.erase(s.begin(), s.begin() + std::min<std::ptrdiff_t>(2 * 4800, static_cast<std::ptrdiff_t>(s.size())));
    return s;
  }

  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::Engine> e;
  // A further sink of the test; it outlives the engine's streams on it.
  testsupport::NullSink& sink(const std::string& tag) {
    return *extra.emplace_back(std::make_unique<testsupport::NullSink>(tag));
  }

  std::unique_ptr<testsupport::NullSink> src, dst;
  std::vector<std::unique_ptr<testsupport::NullSink>> extra;
};

TEST_F(Route, SineArrivesAtTheLevelTheFormulasGive) {
  auto ch = loopChannel(*src);
  ch.gainEnabled = true;
  ch.gainDB = 4;
  ch.faderEnabled = true;
  ch.faderDB = -5;
  ch.panEnabled = true;
  ch.pan = 0.3;
  ch.busSends = {{0, -2}};
  auto bus = busOn(*dst);
  bus.faderDB = -3;
  ASSERT_TRUE(engine::SetBus(*e, bus));
  const auto id = engine::AddChannel(*e, ch);
  ASSERT_TRUE(id);
  ASSERT_NE(e->channels.at(*id)->capture, nullptr);
  const double amp = 0.5;
  testsupport::Player play(src->name, testsupport::sine(1000, amp, 6));
  ASSERT_TRUE(flowing(*id));
  // Past warm-up the device callbacks (strip and render) never allocate.
  testsupport::resetAudioAllocs();
  const auto rec = listen(1.5);
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  ASSERT_GE(rec.size(), 2u * 48000);

  const auto pan = dsp::PanGains(0.3);
  const double common = amp / std::sqrt(2) * std::pow(10, (4 - 5 - 2 - 3) / 20.0);
  EXPECT_NEAR(dB(medianLevel(side(rec, 0))), dB(common * pan.left), 0.1);
  EXPECT_NEAR(dB(medianLevel(side(rec, 1))), dB(common * pan.right), 0.1);
  EXPECT_GT(e->channels.at(*id)->level.load(), -120);
}

// A fader move changes the level and nothing else: the same streams on the
// server, no hole in the recording. A device change opens a new stream.
TEST_F(Route, FaderOnlyUpdatesRestartNothingAndLeaveNoGap) {
  auto ch = loopChannel(*src);
  ch.faderEnabled = true;
  auto bus = busOn(*dst);
  ASSERT_TRUE(engine::SetBus(*e, bus));
  ch.id = *engine::AddChannel(*e, ch);
  testsupport::Player play(src->name, testsupport::sine(1000, 0.5, 20));
  // A bare link beside the route: a plain client recording the same source
  // and playing it into a sink of its own, buffered about as tightly as the
  // route, and scheduled as the route's audio threads are where the test
  // may (real-time; at normal priority on two busy cores it went silent for
  // most of a second where the route played on). What the server and the
  // busy host do to the route's streams, they do to its streams too.
  auto& bare = sink("bare");
  const std::string rt = "chrt -f " + std::to_string(base::kRealtimePriority);
  testsupport::OtherProgram link("rt=$(" + rt + " true 2>/dev/null && echo '" + rt + "'); " +
                                 "$rt pacat --record --raw --format=float32le --rate=48000 --channels=2 "
                                 "--latency-msec=10 --device=" + src->name + ".monitor | " +
                                 "$rt pacat --playback --raw --format=float32le --rate=48000 --channels=2 "
                                 "--latency-msec=20 --device=" + bare.name);
  const double level = 0.5 / std::sqrt(2);
  ASSERT_TRUE(flowing(ch.id));
  for (int i = 0; i < 50 && medianLevel(recordSink(bare, 0.1)) < 0.5 * level; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  const auto before = ourStreams();
  ASSERT_EQ(before.size(), 2u);

  auto& live = *e->channels.at(ch.id);
  auto* const capture = live.capture.get();
  auto* const ring = live.rings[0].load();
  auto* const playback = e->buses[0]->playback.get();
  const auto ringShort = ring->Underruns.load();
  const auto serverShort = playback->underruns() + capture->underruns();

  // What the channel was given over the same time: the player feeding the
  // source sink may itself leave holes on a busy host. That recording begins
  // well before the output's and ends well after, so that a recorder a busy
  // host starts late still has all of it.
  auto given = std::async(std::launch::async, [&] { return testsupport::record(src->name + ".monitor", 2.6); });
  std::this_thread::sleep_for(300ms);
  auto rec = std::async(std::launch::async, [&] { return recordBus(1.5); });
  auto twin = std::async(std::launch::async, [&] { return recordBus(1.5); });
  auto linked = std::async(std::launch::async, [&] { return recordSink(bare, 1.5); });
  for (int k = 0; k < 12; ++k) {
    std::this_thread::sleep_for(100ms);
    ch.faderDB = -(k % 4);
    ASSERT_TRUE(engine::UpdateChannel(*e, ch));
    bus.faderDB = -0.5 * (k % 3);
    ASSERT_TRUE(engine::SetBus(*e, bus));
  }
  const auto got = side(rec.get(), 0);
  const auto gotTwin = side(twin.get(), 0);
  const auto gotBare = side(linked.get(), 0);
  // Nothing was reopened or rebuilt.
  EXPECT_EQ(ourStreams(), before);
  EXPECT_EQ(live.capture.get(), capture);
  EXPECT_EQ(live.rings[0].load(), ring);
  EXPECT_EQ(e->buses[0]->playback.get(), playback);
  ASSERT_GE(got.size(), 48000u);
  // Every 1 ms window (one cycle) holds the sine, except where the host was
  // too busy to serve a stream in time (each such dropout is counted by the
  // ring or a device, or shows in what the channel was given, which passes
  // on, or in the bare link's output); an update may leave none. A hole that
  // a recorder made itself (its stream handed an empty cycle) is in one of
  // two recordings of the output; the mixer's are in both. A server stall
  // hits the capture and the playback alike, and PipeWire's pulse server
  // reports neither a late capture nor a starved playback: each stall,
  // whether the ring counted it or it shows as a hole in the input, may
  // leave a pair of holes one route latency apart (seen: 1303 and 1371 ms
  // for one input hole; 844 and 870 ms for one ring underrun and a clean
  // input). The bare link's holes are its own pairs already.
  const auto explained = (ring->Underruns.load() - ringShort) +
                         static_cast<std::int64_t>(playback->underruns() + capture->underruns() - serverShort);
  // The input's holes that the output's recordings span: those begin 0.4 s
  // into the input's (started 0.3 s earlier, first 0.1 s dropped), less the
  // route's latency; 0.2 s either side for recorders a busy host starts late.
  std::vector<std::size_t> input;
  for (const auto ms : holesAt(side(given.get(), 0), 0.7 * level)) {
    if (ms >= 200 && ms <= 2100) input.push_back(ms);
  }
  const double floor = 0.7 * level * std::pow(10, -4.0 / 20);
  const auto bareHoles = holesAt(gotBare, 0.7 * level);
  ASSERT_NEAR(dB(medianLevel(gotBare)), dB(level), 0.5) << "the bare link carries the sine";
  EXPECT_LE(std::min(holes(got, floor), holes(gotTwin, floor)),
            2 * (explained + static_cast<std::int64_t>(input.size())) + static_cast<std::int64_t>(bareHoles.size()))
      << "holes at (ms) " << listed(holesAt(got, floor)) << " and " << listed(holesAt(gotTwin, floor))
      << " in the two recordings, " << listed(input) << " in the input, " << listed(bareHoles)
      << " in the bare link's output, " << explained << " dropouts counted";

  // Another capture device: the channel's stream is replaced.
  ch.deviceId = idOf(sink("src2").name);
  ASSERT_TRUE(engine::UpdateChannel(*e, ch));
  const auto afterChannel = ourStreams();
  EXPECT_EQ(afterChannel.size(), 2u);
  EXPECT_NE(afterChannel, before);
  // Another output device: the bus's stream is replaced.
  bus.deviceId = idOf(sink("dst2").name);
  ASSERT_TRUE(engine::SetBus(*e, bus));
  const auto afterBus = ourStreams();
  EXPECT_EQ(afterBus.size(), 2u);
  std::set<std::string> common;
  for (const auto& s : afterBus) {
    if (afterChannel.contains(s)) common.insert(s);
  }
  EXPECT_EQ(common.size(), 1u);
}

// A continuous sine through one channel and one bus whose sink stops
// consuming for a while (suspended): the ring fills and overflows meanwhile
// without counting dropouts (its output plays nothing then), and once the
// sink runs again the backlog is cut back, so the route returns to a short
// delay and loses nothing.
TEST_F(Route, BacklogOfAStalledOutputIsCutAndDropsStop) {
  ASSERT_TRUE(engine::SetBus(*e, busOn(*dst)));
  const auto id = engine::AddChannel(*e, loopChannel(*src));
  ASSERT_TRUE(id);
  testsupport::Player play(src->name, testsupport::sine(1000, 0.5, 8));
  ASSERT_TRUE(flowing(*id));
  auto* const ring = e->channels.at(*id)->rings[0].load();

  const auto dropsBefore = engine::XrunStats(*e).drops;
  testsupport::sh("pactl suspend-sink " + dst->name + " 1");
  std::this_thread::sleep_for(600ms);
  const bool overflowed = ring->fill() == ring->capacity();
  testsupport::sh("pactl suspend-sink " + dst->name + " 0");
  // PipeWire keeps a suspended sink's streams running: no stall to cut back.
  if (!overflowed) GTEST_SKIP() << "the server did not stall the suspended sink's stream";
  EXPECT_EQ(engine::XrunStats(*e).drops, dropsBefore) << "frames a stopped output would not have played";

  std::this_thread::sleep_for(500ms);  // the sink wakes up
  const auto before = engine::XrunStats(*e).drops;
  std::int64_t maxFill = 0;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(50ms);
    maxFill = std::max(maxFill, ring->fill());
  }
  EXPECT_EQ(engine::XrunStats(*e).drops, before);
  // At most twice the trim threshold after a read; the margin up to three
  // quarters of the ring is for periods a busy host delivers late.
  EXPECT_LE(maxFill, 12288);
}

TEST_F(Route, MuteAndSolo) {
  auto& src2 = sink("src2");
  auto loud = loopChannel(*src);
  auto quiet = loopChannel(src2);
  ASSERT_TRUE(engine::SetBus(*e, busOn(*dst)));
  loud.id = *engine::AddChannel(*e, loud);
  quiet.id = *engine::AddChannel(*e, quiet);
  const double a = 0.4, b = 0.1;
  // Five readings take 15 s and more where recordings arrive in 2 s
  // fragments (PipeWire) on a loaded host: the tones outlast them all.
  testsupport::Player p1(src->name, testsupport::sine(1000, a, 60));
  testsupport::Player p2(src2.name, testsupport::sine(1000, b, 60));
  ASSERT_TRUE(flowing(loud.id));
  ASSERT_TRUE(flowing(quiet.id));
  auto level = [&] { return medianLevel(side(listen(0.5), 0)) * std::sqrt(2); };

  // Both sines are in phase only by chance; the mix lies between |a-b| and a+b.
  const double both = level();
  EXPECT_GT(both, a - b - 0.02);
  EXPECT_LT(both, a + b + 0.02);
  quiet.solo = true;
  ASSERT_TRUE(engine::UpdateChannel(*e, quiet));
  EXPECT_NEAR(level(), b, 0.01);
  loud.solo = true;
  ASSERT_TRUE(engine::UpdateChannel(*e, loud));
  quiet.mute = true;
  ASSERT_TRUE(engine::UpdateChannel(*e, quiet));
  EXPECT_NEAR(level(), a, 0.01);
  loud.mute = true;
  ASSERT_TRUE(engine::UpdateChannel(*e, loud));
  EXPECT_LT(rmsOf(listen(0.5)), 1e-4);
  loud.mute = false;
  ASSERT_TRUE(engine::UpdateChannel(*e, loud));
  auto bus = busOn(*dst);
  bus.mute = true;
  ASSERT_TRUE(engine::SetBus(*e, bus));
  EXPECT_LT(rmsOf(listen(0.5)), 1e-4);
  EXPECT_EQ(e->buses[0]->level.load(), -120);
}

TEST_F(Route, UnknownDevicesAndChannels) {
  const std::string gone = idOf("sovt_no_such_sink");
  auto ch = loopChannel(*src);
  ch.deviceId = gone;
  ch.isLoopback = false;
  const auto id = engine::AddChannel(*e, ch);
  ASSERT_TRUE(id);  // added all the same, silent
  EXPECT_EQ(e->channels.at(*id)->capture, nullptr);
  EXPECT_EQ(e->channels.at(*id)->level.load(), -120);
  ch.id = *id;
  ch.deviceId = idOf("sovt_other_missing");
  auto r = engine::UpdateChannel(*e, ch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "device not found: " + ch.deviceId);
  EXPECT_EQ(e->channels.at(*id)->cfg.deviceId, ch.deviceId);  // applied anyway

  ch.id = *id + 1;
  r = engine::UpdateChannel(*e, ch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "channel " + std::to_string(*id + 1) + " not found");

  BusConfig bus;
  bus.index = 2;
  bus.deviceId = gone;
  bus.faderDB = -4;
  auto br = engine::SetBus(*e, bus);
  ASSERT_FALSE(br);
  EXPECT_EQ(br.error().text, "device not found: " + gone);
  ASSERT_NE(e->buses[2], nullptr);  // the bus stays, without output
  EXPECT_FALSE(e->busUp[2].load());
  EXPECT_EQ(e->buses[2]->cfg.faderDB, -4);
}

}  // namespace
