// Whole-engine operations: capture period and stream restarts, warm-up
// toggle, xrun counters, levels, configuration copies and shut-down.
#include "engine/engine_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "base/fake_clock.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/levels.h"
#include "engine/shutdown.h"
#include "engine/snapshots.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using engine::BusConfig;
using engine::ChannelConfig;

// Channel with no device ("none") on the given buses, so adding it needs no sound server; its EQ
// gains are non-empty so the snapshot test has a vector to change.
ChannelConfig silentChannelOn(std::vector<std::int64_t> buses = {0}) {
  ChannelConfig c;
  c.name = "ch";
  c.deviceId = "none";
  c.busAssignments = std::move(buses);
  c.eqGains = {1, 2, 3};
  return c;
}

// Bus with no device at the given slot index, which SetBus accepts without a server.
BusConfig silentBus(std::int64_t index) {
  BusConfig b;
  b.index = index;
  b.deviceId = "none";
  b.name = "Bus";
  return b;
}

// Engine built with a null context; each test using this rig works only on devices named "none".
struct SettingsRig {
  std::unique_ptr<engine::Engine> e = engine::NewEngine(nullptr);
  engine::channel& ch(std::int64_t id) { return *e->channels.at(id); }
  // Reads the atomic pointer to the ring that channel id feeds to bus b; ch goes through
  // channels.at, so an unknown id is not quietly created.
  engine::ringBuffer* ring(std::int64_t id, int b) { return ch(id).rings[static_cast<size_t>(b)].load(); }
};

// 300 and 4096 are not accepted, and zero and negatives are refused, so each leaves the default
// 512; the final 512 is the unchanged case. The second loop shows 128, 256, 1024 and 2048 are each
// taken, and it ends back at 512.
TEST(EngineSettings, UnsupportedOrUnchangedPeriodChangesNothing) {
  SettingsRig r;
  for (std::int64_t n : {300, 4096, 0, -512, 512}) {
    engine::SetBufferFrames(*r.e, n);
    EXPECT_EQ(engine::BufferFrames(*r.e), 512) << n;
  }
  for (std::int64_t n : {128, 256, 1024, 2048, 512}) {
    engine::SetBufferFrames(*r.e, n);
    EXPECT_EQ(engine::BufferFrames(*r.e), n);
  }
  EXPECT_EQ(engine::SampleRateHz(*r.e), 48000);
}

// WarmupToggle switches to the other period, sleeps on the clock, then restores the start: 512
// passes through 256, 256 through 512, and 1024 also through 256.
TEST(EngineSettings, WarmupTogglePassesThroughTheOtherPeriod) {
  struct Case {
    std::int64_t start, through;
  };
  for (Case c : {Case{512, 256}, Case{256, 512}, Case{1024, 256}}) {
    SettingsRig r;
    engine::SetBufferFrames(*r.e, c.start);
    base::FakeClock clock;
    // Runs on its own thread because the toggle blocks in the clock's sleep until the test
    // advances time.
    std::thread t([&] { engine::WarmupToggle(*r.e, clock); });
    // Once one sleeper is waiting, the switch to the through period has happened and can be read.
    ASSERT_TRUE(clock.waitForSleepers(1, std::chrono::seconds(5)));
    EXPECT_EQ(engine::BufferFrames(*r.e), c.through) << c.start;
    // The lock is free during the wait: other operations run.
    EXPECT_TRUE(engine::AddChannel(*r.e, silentChannelOn()).ok());
    // 349 ms leaves the toggle waiting; the extra 1 ms reaches 350 ms, lets the thread restore the
    // start period and so lets join return.
    clock.advance(std::chrono::milliseconds(349));
    EXPECT_EQ(engine::BufferFrames(*r.e), c.through);
    clock.advance(std::chrono::milliseconds(1));
    t.join();
    EXPECT_EQ(engine::BufferFrames(*r.e), c.start);
  }
}

// Sums only counters of local channels' primed rings: drops 2 + 5 = 7 and underruns 7. The network
// channel's 100 of each and the unprimed ring's 1000 drops are left out.
TEST(EngineSettings, XrunStatsSkipNetworkChannelsResetClearsThemToo) {
  SettingsRig r;
  const auto local = *engine::AddChannel(*r.e, silentChannelOn({0, 3}));
  ChannelConfig net = silentChannelOn({0});
  net.netName = "Studio";
  const auto remote = *engine::AddChannel(*r.e, net);
  // Primes is set to 1 on these three rings; the waking channel's ring keeps primes at 0.
  for (auto [id, b] : {std::pair{local, 0}, std::pair{local, 3}, std::pair{remote, 0}}) r.ring(id, b)->primes = 1;
  const auto waking = *engine::AddChannel(*r.e, silentChannelOn({1}));
  r.ring(waking, 1)->Drops = 1000;  // its output has not read yet
  r.ring(local, 0)->Drops = 2;
  r.ring(local, 3)->Drops = 5;
  r.ring(local, 3)->Underruns = 7;
  r.ring(remote, 0)->Drops = 100;
  r.ring(remote, 0)->Underruns = 100;

  auto x = engine::XrunStats(*r.e);
  EXPECT_EQ(x.drops, 7);
  EXPECT_EQ(x.underruns, 7);

  // Reset also zeroes the network channel's counters, though the stats never included them.
  engine::ResetXruns(*r.e);
  EXPECT_EQ(r.ring(remote, 0)->Drops.load(), 0);
  EXPECT_EQ(r.ring(remote, 0)->Underruns.load(), 0);
  x = engine::XrunStats(*r.e);
  EXPECT_EQ(x.drops, 0);
  EXPECT_EQ(x.underruns, 0);
}

// Nothing here raises the rate pin or adapt counts; PinDeviceRates returns 0 and leaves the pin
// count at 0, and HealCount reads back healsTotal.
TEST(EngineSettings, CountersThatNothingIncrements) {
  SettingsRig r;
  EXPECT_EQ(engine::RatePinCount(*r.e), 0);
  EXPECT_EQ(engine::RateAdaptCount(*r.e), 0);
  EXPECT_EQ(engine::PinDeviceRates(*r.e), 0);
  EXPECT_EQ(engine::RatePinCount(*r.e), 0);
  r.e->healsTotal = 3;
  EXPECT_EQ(engine::HealCount(*r.e), 3);
}

// Only bus slots 0 and 3 are set; each other slot reads -120 dB and gain reduction 0. Channel a's
// level is never set and reads -120, while b reads -20.
TEST(EngineLevels, EmptySlotsReadFloorAndNoReduction) {
  SettingsRig r;
  ASSERT_TRUE(engine::SetBus(*r.e, silentBus(0)).ok());
  ASSERT_TRUE(engine::SetBus(*r.e, silentBus(3)).ok());
  r.e->buses[0]->level = -6;
  r.e->buses[0]->gainRed = 2;
  r.e->buses[3]->level = -12;
  const auto a = *engine::AddChannel(*r.e, silentChannelOn());
  const auto b = *engine::AddChannel(*r.e, silentChannelOn());
  r.ch(b).level = -20;

  const auto lv = engine::Levels(*r.e);
  for (int i = 0; i < engine::kMaxBuses; ++i) {
    const double want = i == 0 ? -6 : i == 3 ? -12 : -120;
    EXPECT_EQ(lv.buses[static_cast<size_t>(i)], want) << i;
    EXPECT_EQ(lv.gainRed[static_cast<size_t>(i)], i == 0 ? 2 : 0) << i;
  }
  ASSERT_EQ(lv.channels.size(), 2u);
  EXPECT_EQ(lv.channels.at(a), -120);
  EXPECT_EQ(lv.channels.at(b), -20);
}

// Mask bits 0 and 15 come back as the bus list {0, 15}; a channel with a zero mask is absent from
// the map.
TEST(EngineLevels, LoopsListOnlyGuardedChannels) {
  SettingsRig r;
  const auto a = *engine::AddChannel(*r.e, silentChannelOn());
  const auto b = *engine::AddChannel(*r.e, silentChannelOn());
  r.ch(b).loopMask = (1u << 0) | (1u << 15);
  r.e->busLoop = 1u << 15;
  const auto li = engine::Loops(*r.e);
  EXPECT_FALSE(li.channels.contains(a));
  EXPECT_EQ(li.channels.at(b), (std::vector<std::int64_t>{0, 15}));
  EXPECT_EQ(li.busLoop, 1u << 15);
}

// Editing vectors, the send map and nested fx params in a snapshot must leave the engine's stored
// config equal to what was read.
TEST(EngineSnapshots, CopiesAreTheCallersOwn) {
  SettingsRig r;
  ChannelConfig c = silentChannelOn({0, 2});
  c.busSends = {{2, -6.0}};
  c.fxChain = {engine::FXSlot{"/p.clap", "x", "", {{"a", 1.0}}, ""}};
  const auto id = *engine::AddChannel(*r.e, c);
  BusConfig bc = silentBus(4);
  bc.eqGains = {1, 1};
  bc.peq = {dsp::PEQFilter{}};
  ASSERT_TRUE(engine::SetBus(*r.e, bc).ok());

  auto snap = engine::ChannelConfigSnapshot(*r.e, id);
  ASSERT_TRUE(snap.ok());
  const ChannelConfig before = *snap;
  snap->eqGains[0] = 99;
  snap->busAssignments.push_back(5);
  snap->busSends[2] = 3;
  snap->fxChain[0].params["a"] = 7;
  EXPECT_EQ(r.ch(id).cfg, before);

  auto bs = engine::BusConfigSnapshot(*r.e, 4);
  ASSERT_TRUE(bs.ok());
  const BusConfig bBefore = *bs;
  bs->eqGains.clear();
  bs->peq.clear();
  EXPECT_EQ(r.e->buses[4]->cfg, bBefore);
}

// Slot 1 is unset, while -1 and 16 fall outside the slots; all three give the same "not found"
// text with the index in it.
TEST(EngineSnapshots, MissingStripsAnswerTheirErrors) {
  SettingsRig r;
  ASSERT_TRUE(engine::SetBus(*r.e, silentBus(2)).ok());
  struct Case {
    std::int64_t index;
    const char* error;
  };
  for (Case c : {Case{1, "bus 1 not found"}, Case{-1, "bus -1 not found"}, Case{16, "bus 16 not found"}}) {
    auto s = engine::BusConfigSnapshot(*r.e, c.index);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, c.error);
  }
  auto cs = engine::ChannelConfigSnapshot(*r.e, 42);
  ASSERT_FALSE(cs.ok());
  EXPECT_EQ(cs.error().text, "channel 42 not found");
}

// Nine channels get ids 1 to 9, and removing six leaves 2, 5 and 9. Buses set in the order 7, 0,
// 12 come back sorted by index.
TEST(EngineSnapshots, ControlTargetsInIdAndIndexOrder) {
  SettingsRig r;
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(engine::AddChannel(*r.e, silentChannelOn()).ok());
  for (std::int64_t id : {1, 3, 4, 6, 7, 8}) engine::RemoveChannel(*r.e, id);
  for (std::int64_t b : {7, 0, 12}) ASSERT_TRUE(engine::SetBus(*r.e, silentBus(b)).ok());

  const auto t = engine::ControlTargets(*r.e);
  std::vector<std::int64_t> ids, idx;
  for (const auto& c : t.channels) ids.push_back(c.id);
  for (const auto& b : t.buses) idx.push_back(b.index);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 5, 9}));
  EXPECT_EQ(idx, (std::vector<std::int64_t>{0, 7, 12}));
}

// Shutdown drops every channel and bus and marks every bus down. It keeps the period, the network
// flag and the power mode, and channel numbering goes on at 3.
TEST(EngineShutdown, ClearsTheMixerKeepsNumberingAndSettings) {
  SettingsRig r;
  engine::SetBufferFrames(*r.e, 256);
  ASSERT_TRUE(engine::SetBus(*r.e, silentBus(0)).ok());
  ASSERT_TRUE(engine::SetBus(*r.e, silentBus(5)).ok());
  r.e->busUp[5] = true;
  r.e->netOn = true;
  {
    // powerMode is written under the engine mutex, unlike the atomic fields set above.
    std::lock_guard lk(r.e->mu);
    r.e->powerMode = engine::PowerMode::Eco;
  }
  ASSERT_EQ(*engine::AddChannel(*r.e, silentChannelOn()), 1);
  ASSERT_EQ(*engine::AddChannel(*r.e, silentChannelOn()), 2);

  engine::Shutdown(*r.e);

  EXPECT_TRUE(r.e->channels.empty());
  EXPECT_TRUE(r.e->channelsSnapshot().empty());
  for (int b = 0; b < engine::kMaxBuses; ++b) {
    EXPECT_FALSE(r.e->buses[static_cast<size_t>(b)]) << b;
    EXPECT_FALSE(r.e->busUp[static_cast<size_t>(b)].load()) << b;
  }
  EXPECT_EQ(engine::BufferFrames(*r.e), 256);
  EXPECT_TRUE(r.e->netOn.load());
  EXPECT_EQ(r.e->powerMode, engine::PowerMode::Eco);
  EXPECT_EQ(*engine::AddChannel(*r.e, silentChannelOn()), 3);
  // A bus set afterwards starts empty: no ring of the old channels feeds it.
  ASSERT_TRUE(engine::SetBus(*r.e, silentBus(0)).ok());
  EXPECT_EQ(r.e->channelsSnapshot().size(), 1u);
}

// With the private sound server: the streams really restart.
struct LiveRig {
  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::Engine> e;
  // Members are initialised before the constructor body, so the sink exists before the context
  // lists devices; it is destroyed only after the destructor body has shut the engine and closed
  // the context.
  testsupport::NullSink sink{"settings"};
  std::int64_t ch = 0;

  LiveRig() {
    auto c = engine::Context::NewContext(testsupport::deviceLayer());
    // Throws, since a constructor cannot return the context's error.
    if (!c) throw std::runtime_error(c.error().text);
    ctx = std::move(*c);
    e = engine::NewEngine(ctx.get());
  }
  // The engine stops its streams, is freed, and only then does the context close.
  ~LiveRig() {
    engine::Shutdown(*e);
    e.reset();
    ctx->Close();
  }
  // The sink's id: its output entry, and with isLoopback its monitor.
  std::string sinkId() {
    // Matches by description, the name the sink's output entry is listed under; returns empty if
    // it is absent, which build rejects.
    auto list = ctx->OutputDevices();
    for (const auto& d : *list)
      if (d.name == sink.description) return d.id;
    return "";
  }
  void build() {
    BusConfig b = silentBus(0);
    b.deviceId = sinkId();
    ASSERT_FALSE(b.deviceId.empty());
    ASSERT_TRUE(engine::SetBus(*e, b).ok());
    ChannelConfig c = silentChannelOn({0});
    c.deviceId = sinkId();
    c.isLoopback = true;
    auto id = engine::AddChannel(*e, c);
    ASSERT_TRUE(id.ok());
    ch = *id;
    // Both streams must really be open, because the restart tests compare server stream indices.
    ASSERT_TRUE(e->channels.at(ch)->capture);
    ASSERT_TRUE(e->buses[0]->playback);
  }
  // Addresses of the current capture and playback devices; null when closed.
  const void* source() { return e->channels.at(ch)->capture.get(); }
  const void* output() { return e->buses[0]->playback.get(); }
};

// The server's indices of this process's playback ("sink-inputs") or
// capture ("source-outputs") streams; a restarted stream gets a new one.
std::set<std::int64_t> serverStreams(const char* kind) {
  std::set<std::int64_t> ids;
  const std::string me = std::to_string(::getpid());
  for (const auto& s : testsupport::pactlJson(std::string("list ") + kind)) {
    const auto& props = s["properties"];
    // value gives "" when the process id property is absent, so other programs' streams are
    // skipped.
    if (props.value("application.process.id", "") == me) ids.insert(s["index"].get<std::int64_t>());
  }
  return ids;
}

TEST(EngineSettingsLive, PeriodChangeRestartsEveryStreamOnce) {
  SORV_NEED_SOUND_SERVER();
  LiveRig r;
  r.build();
  auto src = serverStreams("source-outputs");
  auto out = serverStreams("sink-inputs");
  ASSERT_EQ(src.size(), 1u);
  ASSERT_EQ(out.size(), 1u);
  engine::SetBufferFrames(*r.e, 512);  // unchanged: nothing restarts
  EXPECT_EQ(serverStreams("source-outputs"), src);
  EXPECT_EQ(serverStreams("sink-inputs"), out);

  // Unary + turns each captureless lambda into a function pointer, so both share one type in the
  // list. Each restart must replace the single capture and playback stream with new server indices
  // while the bus stays up.
  for (auto restart : {+[](engine::Engine& e) { engine::SetBufferFrames(e, 256); }, +[](engine::Engine& e) {
         engine::RestartStreams(e);
       }}) {
    restart(*r.e);
    const auto src2 = serverStreams("source-outputs"), out2 = serverStreams("sink-inputs");
    ASSERT_EQ(src2.size(), 1u);
    ASSERT_EQ(out2.size(), 1u);
    EXPECT_NE(src2, src);
    EXPECT_NE(out2, out);
    EXPECT_TRUE(r.e->busUp[0].load());
    src = src2;
    out = out2;
  }
}

// While suspended, the period change leaves the bus output closed: no playback stream on the
// server and the bus down, while the channel still has a capture.
TEST(EngineSettingsLive, SuspendedOutputsStayStoppedAfterPeriodChange) {
  SORV_NEED_SOUND_SERVER();
  LiveRig r;
  r.build();
  {
    std::lock_guard lk(r.e->mu);
    r.e->suspended = true;
  }
  engine::SetBufferFrames(*r.e, 1024);
  EXPECT_EQ(r.output(), nullptr);
  EXPECT_TRUE(serverStreams("sink-inputs").empty());
  EXPECT_FALSE(r.e->busUp[0].load());
  EXPECT_NE(r.source(), nullptr);
}

}  // namespace
