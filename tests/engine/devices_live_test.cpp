// The watchdog, the loop guard, eco mode and the system default output on
// the test sound server. A sine is played into a source sink of the test's
// own, captured by a channel through that sink's loopback entry and mixed by
// bus 0 onto a destination sink whose monitor the test records. Schedules
// run in fake time (the test calls the cycles); one case runs in real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <thread>

#include "base/fake_clock.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/loop_guard.h"
#include "engine/power.h"
#include "engine/ring.h"
#include "engine/watchdog.h"
#include "server_engine.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;
using engine::BusConfig;
using engine::ChannelConfig;
using Secs = std::chrono::duration<double>;

using testsupport::idOf;

std::string sinkArgs(const std::string& name, const std::string& desc) {
  return "module-null-sink sink_name=" + name + " rate=48000 format=float32le \"sink_properties=\\\"device.description='" +
         desc + "'\\\"\"";
}

// Polls `f` every 20 ms for at most `limit`; the time it took, or -1.
double within(std::chrono::milliseconds limit, const std::function<bool()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < limit) {
    if (f()) return Secs(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

double monitorRms(const std::string& sink, double seconds = 0.3) {
  auto s = testsupport::record(sink + ".monitor", seconds + 0.1);
  return s.size() > 9600 ? testsupport::rms(s, 9600, s.size()) : 0;
}

// The server's default source by name.
std::string defaultSource() { return testsupport::sh("pactl get-default-source | tr -d '\\n'"); }

// Figures for the closing note, on standard output.
void figure(const char* what, double secs) {
  const char* server = std::getenv("SORV_SOUND_SERVER");
  std::printf("[figure] %s on %s: %.2f s\n", what, server ? server : "pulseaudio", secs);
}

struct Live : ::testing::Test {
  std::unique_ptr<testsupport::NullSink> src;
  std::string dstName = testsupport::uniqueName("dst");
  std::unique_ptr<testsupport::Module> dst;
  std::unique_ptr<testsupport::Player> player;
  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::Engine> e;
  base::FakeClock clock;
  std::unique_ptr<engine::Watchdog> w;
  std::int64_t chan = 0;

  void SetUp() override {
    SORV_NEED_SOUND_SERVER();
    src = std::make_unique<testsupport::NullSink>("src");
    dst = std::make_unique<testsupport::Module>(sinkArgs(dstName, "Test " + dstName));
    player = std::make_unique<testsupport::Player>(src->name, testsupport::sine(1000, 0.25, 60));
    auto c = engine::Context::NewContext(testsupport::deviceLayer());
    ASSERT_TRUE(c) << c.error().text;
    ctx = std::move(*c);
    e = engine::NewEngine(ctx.get());
    w = std::make_unique<engine::Watchdog>(*e, clock);
    BusConfig b;
    b.deviceId = idOf(dstName);
    ASSERT_TRUE(engine::SetBus(*e, b));
    ChannelConfig ch;
    ch.deviceId = idOf(src->name);
    ch.isLoopback = true;
    ch.busAssignments = {0};
    chan = *engine::AddChannel(*e, ch);
  }
  void TearDown() override {
    if (!e) return;
    engine::RemoveBus(*e, 0);
    engine::RemoveChannel(*e, chan);
    e.reset();
  }
  void tick() {
    clock.advance(2s);
    w->cycle();
  }
  engine::bus& bus0() { return *e->buses[0]; }
  bool playing() { return bus0().level.load() > -40; }
};

TEST_F(Live, UnpluggedOutputClosesAndReturnsAfterThreeSeconds) {
  ASSERT_GE(within(5s, [&] { return playing(); }), 0) << "no sound through the bus";
  dst->unload();
  tick();
  EXPECT_FALSE(e->busUp[0].load());
  EXPECT_EQ(bus0().playback, nullptr);
  EXPECT_EQ(bus0().level.load(), -120);
  dst = std::make_unique<testsupport::Module>(sinkArgs(dstName, "Test " + dstName));
  tick();  // listed again: first seen
  tick();  // 2 s
  EXPECT_FALSE(e->busUp[0].load()) << "reopened before 3 s";
  tick();  // 4 s
  EXPECT_TRUE(e->busUp[0].load());
  EXPECT_GE(within(5s, [&] { return playing(); }), 0);
  EXPECT_GT(monitorRms(dstName), 0.1);
}

TEST_F(Live, UnpluggedInputClosesAndReopensAtOnce) {
  auto& ch = *e->channels.at(chan);
  ASSERT_NE(ch.capture, nullptr);
  const std::string srcArgs = sinkArgs(src->name, src->description);
  src->module.unload();
  tick();
  EXPECT_EQ(ch.capture, nullptr);
  testsupport::Module back(srcArgs);
  tick();
  ASSERT_NE(ch.capture, nullptr);
  EXPECT_TRUE(ch.capture->started());
}

TEST_F(Live, EcoSuspendsAQuietMixAndResumesOnSignal) {
  ASSERT_GE(within(5s, [&] { return playing(); }), 0);
  engine::SetWakeThreshold(*e, 10);  // the sine counts as quiet
  engine::SetPowerMode(*e, engine::PowerMode::Eco);
  for (int i = 0; i < 30; ++i) tick();
  EXPECT_FALSE(engine::PowerState(*e).suspended);
  tick();
  ASSERT_TRUE(engine::PowerState(*e).suspended);
  std::this_thread::sleep_for(200ms);  // what was queued before
  EXPECT_EQ(monitorRms(dstName), 0.0) << "a suspended output plays silence";
  EXPECT_TRUE(e->busUp[0].load()) << "the device keeps running";
  engine::SetWakeThreshold(*e, -100);
  tick();
  EXPECT_FALSE(engine::PowerState(*e).suspended);
  EXPECT_GT(monitorRms(dstName), 0.1);
}

TEST_F(Live, RealTimeOutputReturn) {
  auto stop = engine::StartWatchdog(*e);
  ASSERT_GE(within(5s, [&] { return playing(); }), 0);
  dst->unload();
  EXPECT_GE(within(5s, [&] { return !e->busUp[0].load(); }), 0);
  dst = std::make_unique<testsupport::Module>(sinkArgs(dstName, "Test " + dstName));
  const double back = within(10s, [&] { return playing(); });
  stop();
  ASSERT_GE(back, 3.0) << "reopened before it was listed for 3 s";
  EXPECT_LT(back, 10.0);
  figure("output device return to audio back", back);
}

// PipeWire's graph held at one cycle for the whole server while this lives
// (the Live tests run one at a time).
class HeldCycle {
 public:
  explicit HeldCycle(int frames) { set(frames); }
  ~HeldCycle() { set(0); }
  HeldCycle(const HeldCycle&) = delete;
  HeldCycle& operator=(const HeldCycle&) = delete;

 private:
  static void set(int frames) {
    testsupport::sh("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(frames));
  }
};

// Server cycles longer than a channel ring's prefill (768 frames): PipeWire's
// usual 1024 frames, and on libpulse (PipeWire's pulse server) also its
// longest by default, 2048. Each capture hands over a whole cycle and the
// output asks for one. Once settled, the ring runs short only where a
// device counted a dropout of the server's: in the graph, where the output
// plays a cycle in 480-frame periods, once for each period the lost cycle
// spans. (There a 2048-frame cycle is more than the ring holds in one
// cycle.) On libpulse the pulse server hands captures over from its main
// thread, which is not real-time, and tells no client when one comes late:
// one such in the 2 s is the server's (before the ring was sized for long
// cycles it ran short some twenty times in 2 s).
TEST_F(Live, CyclesLongerThanTheRingsPrefillKeepTheRingFed) {
  const char* server = std::getenv("SORV_SOUND_SERVER");
  if (!server || std::string(server) != "pipewire") GTEST_SKIP() << "only PipeWire's cycle can be held";
  ASSERT_GE(within(5s, [&] { return playing(); }), 0);
  auto& ch = *e->channels.at(chan);
  const pulse::Device& in = *ch.capture;
  const bool native = ctx->layer() == pulse::Layer::Native;
  for (const int cycle : {1024, 2048}) {
    if (native && cycle > 1024) continue;
    SCOPED_TRACE(cycle);
    const HeldCycle held(cycle);
    // The output's stream starts at the held cycle, at a phase of its own
    // against the capture's (the two sinks drive cycles of their own).
    engine::RemoveBus(*e, 0);
    BusConfig b;
    b.deviceId = idOf(dstName);
    ASSERT_TRUE(engine::SetBus(*e, b));
    ASSERT_GE(within(5s, [&] { return playing(); }), 0);
    const pulse::Device& out = *bus0().playback;
    const engine::ringBuffer& ring = *ch.rings[0].load();
    // Steady means half a second without a short read. The output primes
    // the ring with what it takes back to back besides the prefill: on a
    // quiet host its start is clean (0 short reads in 13 starts at 512 and
    // 1024 frames), on a busy one the first cycles of two drivers that have
    // just met may still run short once or twice, which no device counts.
    const auto settled = [&ring, last = ring.Underruns.load() + ring.primes.load(),
                          since = std::chrono::steady_clock::now()]() mutable {
      const auto now = std::chrono::steady_clock::now();
      if (const auto n = ring.Underruns.load() + ring.primes.load(); n != last) {
        last = n;
        since = now;
      }
      return now - since >= 500ms;
    };
    ASSERT_GE(within(5s, settled), 0) << "the ring ran short throughout 5 s";
    const auto short0 = ring.Underruns.load(), primes0 = ring.primes.load();
    const auto dropouts0 = in.underruns() + out.underruns();
    std::this_thread::sleep_for(2s);
    const std::int64_t period = pulse::kDefaultPeriod;
    const std::int64_t spans = native ? (cycle + period - 1) / period : 1;
    const auto explained =
        static_cast<std::int64_t>(in.underruns() + out.underruns() - dropouts0) * spans + (native ? 0 : 1);
    EXPECT_LE(ring.Underruns.load() - short0, explained);
    EXPECT_LE(ring.primes.load() - primes0, explained);
  }
}

TEST_F(Live, CableLoopIsMaskedAndDoesNotGrow) {
  auto stop = engine::StartWatchdog(*e);
  const std::string cable = testsupport::uniqueName("cable");
  const auto t0 = std::chrono::steady_clock::now();
  testsupport::Module in(sinkArgs(cable, "CABLE Input"));
  testsupport::Module out("module-remap-source source_name=" + cable + "_out master=" + cable +
                          ".monitor \"source_properties=\\\"device.description='CABLE Output'\\\"\"");
  BusConfig b;
  b.deviceId = idOf(cable);
  ASSERT_TRUE(engine::SetBus(*e, b));
  ChannelConfig back;
  back.deviceId = idOf(cable + "_out");
  back.busAssignments = {0};
  const auto id = *engine::AddChannel(*e, back);
  // The server finishes wiring the cable's far end a moment later; its
  // change events bring the mask well within one 2 s refresh.
  const bool masked = within(2s, [&] { return e->channels.at(id)->loopMask.load() == 1u; }) >= 0;
  const double wired = Secs(std::chrono::steady_clock::now() - t0).count();
  // A fresh null sink sleeps up to 2 s before it pulls: the rings overflow
  // meanwhile and a heal could cut into the recording. The mask stays.
  stop();
  ASSERT_TRUE(masked);
  figure("cable loop wired to its mask", wired);
  EXPECT_EQ(e->channels.at(chan)->loopMask.load(), 0u);
  EXPECT_EQ(e->busLoop.load(), 1u);
  ASSERT_GE(within(5s, [&] { return playing(); }), 0);
  std::this_thread::sleep_for(300ms);  // what circulated before the mask
  auto rec = testsupport::record(cable + ".monitor", 2.1);
  ASSERT_GT(rec.size(), 96000u * 2);
  // Typical levels of 1 ms windows (one cycle of the sine).
  const double first = testsupport::typicalRms(rec, 9600, 96000, 96);
  const double last = testsupport::typicalRms(rec, rec.size() - 96000, rec.size(), 96);
  EXPECT_NEAR(first, 0.25 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(last, first, first * 0.05) << "feedback would grow";
  engine::RemoveChannel(*e, id);
}

TEST_F(Live, LoopThroughTheDefaultOutputIsMaskedOnTheServersEvent) {
  const std::string before = ctx->defaultOutputName();
  auto stop = engine::StartWatchdog(*e);
  BusConfig b;
  b.index = 1;  // plays on the default output
  ASSERT_TRUE(engine::SetBus(*e, b));
  auto cfg = e->channels.at(chan)->cfg;
  cfg.busAssignments = {1};
  ASSERT_TRUE(engine::UpdateChannel(*e, cfg));
  EXPECT_EQ(e->busLoop.load(), 0u);
  const auto t0 = std::chrono::steady_clock::now();
  testsupport::sh("pactl set-default-sink " + src->name);
  // Timed from when the server reports the new default: PipeWire's session
  // manager applies it, late on a busy machine.
  double applied = -1, masked = -1;
  while (std::chrono::steady_clock::now() - t0 < 10s && (applied < 0 || masked < 0)) {
    const double t = Secs(std::chrono::steady_clock::now() - t0).count();
    if (masked < 0 && e->channels.at(chan)->loopMask.load() == 2u) masked = t;
    if (applied < 0 && ctx->defaultOutputName() == src->description) applied = t;
    std::this_thread::sleep_for(20ms);
  }
  stop();
  EXPECT_TRUE(ctx->setDefaultOutput(before));
  ASSERT_GE(applied, 0) << "the server did not take the new default within 10 s";
  ASSERT_GE(masked, 0) << "not masked (the server reported the new default after " << applied << " s)";
  // The event, not the 2 s tick, brings it.
  EXPECT_LT(masked - applied, 1.0) << "masked after " << masked << " s, the default reported after " << applied << " s";
  figure("loop wired to its mask", masked - applied);
}

// A channel on the default input records an output's monitor once the user
// makes that monitor the default source (`pactl set-default-source
// SINK.monitor`), and a loopback of the default output records the default
// sink's: either, sent to the bus that plays on that sink, is blocked, and
// what the bus plays (the fixture's sine, as the server's own recorder of
// the sink hears it) does not grow. The default is read as the server has
// it when the channel is added, and again when the server reports a new one.
TEST_F(Live, ADefaultInputThatRecordsTheBusIsMasked) {
  const std::string sourceBefore = defaultSource();
  const std::string sinkBefore = ctx->defaultOutputName();
  const std::string dstDescription = "Test " + dstName;
  const struct {
    const char* what;
    bool loopback;
    bool defaultFirst;  // the default changes before the channel is added
  } cases[] = {
      {"default source is the bus's monitor", false, true},
      {"default source becomes the bus's monitor", false, false},
      {"loopback of the default output, which is the bus's", true, true},
      {"loopback of the default output, which becomes the bus's", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto stop = engine::StartWatchdog(*e);
    const auto makeDefault = [&] {
      if (c.loopback) {
        testsupport::sh("pactl set-default-sink " + dstName);
        return within(10s, [&] { return ctx->defaultOutputName() == dstDescription; });
      }
      testsupport::sh("pactl set-default-source " + dstName + ".monitor");
      return within(10s, [&] { return defaultSource() == dstName + ".monitor"; });
    };
    if (c.defaultFirst) {
      ASSERT_GE(makeDefault(), 0) << "the server did not take the new default";
    }
    ChannelConfig own;
    own.isLoopback = c.loopback;
    own.busAssignments = {0};
    const auto id = *engine::AddChannel(*e, own);
    if (!c.defaultFirst) {
      ASSERT_GE(makeDefault(), 0) << "the server did not take the new default";
    }
    // The server's report of the default brings the mask (within one
    // event's refresh, well before a 2 s tick).
    const double masked = within(1s, [&] { return e->channels.at(id)->loopMask.load() == 1u; });
    stop();
    if (masked >= 0) {
      ASSERT_GE(within(5s, [&] { return playing(); }), 0);
      std::this_thread::sleep_for(300ms);
      auto rec = testsupport::record(dstName + ".monitor", 2.1);
      ASSERT_GT(rec.size(), 96000u * 2);
      const double first = testsupport::typicalRms(rec, 9600, 96000, 96);
      const double last = testsupport::typicalRms(rec, rec.size() - 96000, rec.size(), 96);
      EXPECT_NEAR(first, 0.25 / std::sqrt(2.0), 0.02);
      EXPECT_NEAR(last, first, first * 0.05) << "feedback would grow";
    }
    engine::RemoveChannel(*e, id);
    testsupport::sh("pactl set-default-source " + sourceBefore);
    EXPECT_TRUE(ctx->setDefaultOutput(sinkBefore));
    ASSERT_GE(masked, 0) << "not masked";
  }
}

// A loopback of the default output opens the default sink's monitor by its
// own name: the server's stream list names the source it records.
TEST_F(Live, DefaultLoopbackRecordsTheDefaultSinksMonitorByName) {
  const std::string before = ctx->defaultOutputName();
  testsupport::sh("pactl set-default-sink " + src->name);
  // Once the server reports it (PipeWire's session manager applies it).
  ASSERT_GE(within(10s, [&] { return ctx->defaultOutputName() == src->description; }), 0);
  ChannelConfig ch;
  ch.isLoopback = true;  // no device: the default output's sound
  const auto id = engine::AddChannel(*e, ch);
  ASSERT_TRUE(id) << id.error().text;
  std::string recorded;
  for (const auto& o : testsupport::pactlJson("list source-outputs")) {
    const auto& p = o["properties"];
    if (!p.contains("application.process.id") || p["application.process.id"] != std::to_string(getpid())) continue;
    for (const auto& s : testsupport::pactlJson("list sources"))
      if (s["index"] == o["source"] && s["name"] == src->name + ".monitor") recorded = s["name"];
  }
  engine::RemoveChannel(*e, *id);
  EXPECT_TRUE(ctx->setDefaultOutput(before));
  EXPECT_EQ(recorded, src->name + ".monitor");
}

TEST_F(Live, DefaultOutputRoundTripAndStreamsThatFollow) {
  const std::string before = ctx->defaultOutputName();
  ASSERT_FALSE(before.empty());
  BusConfig b;
  b.index = 2;  // plays on the default output
  ASSERT_TRUE(engine::SetBus(*e, b));
  const std::string desc = "Test " + dstName;
  EXPECT_FALSE(ctx->setDefaultOutput(""));
  EXPECT_FALSE(ctx->setDefaultOutput("sovt no such output"));
  EXPECT_EQ(ctx->defaultOutputName(), before);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(ctx->setDefaultOutput(desc));
  figure("default output set and read back", Secs(std::chrono::steady_clock::now() - t0).count());
  EXPECT_EQ(ctx->defaultOutputName(), desc);
  auto onDst = [&] {
    int n = 0;
    int dstIndex = -1;
    for (const auto& s : testsupport::pactlJson("list sinks")) {
      if (s["name"] == dstName) dstIndex = s["index"];
    }
    for (const auto& s : testsupport::pactlJson("list sink-inputs")) {
      const auto& p = s["properties"];
      if (s["sink"] == dstIndex && p.contains("application.process.id") &&
          p["application.process.id"] == std::to_string(getpid())) {
        ++n;
      }
    }
    return n == 2;  // bus 0's own stream and bus 2's, which followed
  };
  const double moved = within(3s, onDst);
  const double total = Secs(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(moved, 0) << "the default bus did not follow";
  // Any letter case, part of the name; exact names first.
  EXPECT_TRUE(ctx->setDefaultOutput(before));
  EXPECT_EQ(ctx->defaultOutputName(), before);
  EXPECT_TRUE(ctx->setDefaultOutput("TEST " + dstName.substr(0, dstName.size() - 2)));
  EXPECT_EQ(ctx->defaultOutputName(), desc);
  EXPECT_TRUE(ctx->setDefaultOutput(before));
  figure("default output set to stream moved", total);
}

// The whole server goes away and comes back: every stream returns, the
// capture of other programs' sound too.
TEST(LiveServer, EveryStreamComesBackAfterARestart) {
  SORV_NEED_SOUND_SERVER();
  testsupport::PrivateServer server;
  ASSERT_TRUE(server.start());
  testsupport::ScopedEnv env("PULSE_SERVER", server.address().c_str());
  // Another program, playing again whenever it can reach the server.
  testsupport::OtherProgram other("while true; do " + testsupport::playCommand("sov_own") + " || sleep 0.2; done",
                                  {testsupport::sine(440, 0.25, 30)});
  auto c = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(c) << c.error().text;
  auto e = engine::NewEngine(c->get());
  base::FakeClock clock;
  engine::Watchdog w(*e, clock);
  BusConfig b;
  b.deviceId = idOf("sov_own");
  ASSERT_TRUE(engine::SetBus(*e, b));
  ChannelConfig ch;
  ch.deviceId = idOf("sov_own");
  ch.isLoopback = true;
  ch.busAssignments = {0};
  const auto id = *engine::AddChannel(*e, ch);
  ChannelConfig apps;
  apps.sckPid = -1;  // everything but the mixer
  apps.busAssignments = {0};
  const auto appsId = *engine::AddChannel(*e, apps);
  // The app channel's capture has joined the other program's stream.
  auto capturing = [&] {
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      {
        std::lock_guard lk(e->mu);
        const auto& app = e->channels.at(appsId)->app;
        if (app && app->alive() && app->streams() == 1) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
  };
  // Our bus, our loopback capture, the other program and our monitor of it.
  auto streams = [] {
    return testsupport::pactlJson("list sink-inputs").size() + testsupport::pactlJson("list source-outputs").size();
  };
  EXPECT_TRUE(capturing()) << "before";
  EXPECT_EQ(streams(), 4u);
  server.stop();
  clock.advance(2s);
  w.cycle();  // nothing to reach: retried later
  ASSERT_TRUE(server.start());
  clock.advance(2s);
  w.cycle();
  EXPECT_TRUE(capturing()) << "after";
  EXPECT_EQ(streams(), 4u);
  EXPECT_TRUE(e->busUp[0].load());
  ASSERT_NE(e->channels.at(id)->capture, nullptr);
  EXPECT_TRUE(e->channels.at(id)->capture->started());
  engine::RemoveBus(*e, 0);
  engine::RemoveChannel(*e, id);
  engine::RemoveChannel(*e, appsId);
}

}  // namespace
