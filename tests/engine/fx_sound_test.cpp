// A plug-in in a channel's chain, heard on the private sound server: a sine
// played into a null sink, captured by a channel through that sink's
// loopback entry, mixed by a bus on another null sink and recorded from that
// sink's monitor, without and with a gain plug-in at 0.5.
#ifdef SORV_TEST_PLUGINS

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/fx_chain.h"
#include "engine/ring.h"
#include "plugin_fixture.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;

// The typical 1 ms (one cycle of 1 kHz) RMS of one side of a recording.
double medianLevel(const std::vector<float>& s) {
  std::vector<double> l;
  for (std::size_t at = 0; at + 96 <= s.size(); at += 96) {
    double sum = 0;
    for (std::size_t i = at; i < at + 96; i += 2) sum += double(s[i]) * s[i];
    l.push_back(std::sqrt(sum / 48));
  }
  if (l.empty()) return 0;
  std::nth_element(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(l.size() / 2), l.end());
  return l[l.size() / 2];
}

// A sine played into one null sink, captured by a channel through its
// loopback entry and mixed by bus 0 on another; the test plug-ins installed.
struct FXSound : ::testing::Test {
  void SetUp() override {
    SORV_NEED_SOUND_SERVER();
    path = folders.install("test_plugins", "a/t.clap");
    auto c = engine::Context::NewContext(testsupport::deviceLayer());
    ASSERT_TRUE(c) << c.error().text;
    ctx = std::move(*c);
    e = engine::NewEngine(ctx.get());
    src = std::make_unique<testsupport::NullSink>("fxsrc");
    dst = std::make_unique<testsupport::NullSink>("fxdst");
  }
  void TearDown() override {
    if (!e) return;
    if (id) engine::RemoveChannel(*e, id);
    engine::RemoveBus(*e, 0);
    e.reset();
  }
  // Starts the route with `b` (its index and device set here) and waits
  // until sound reaches the bus: a fresh null sink may sleep up to 2 s
  // before it serves the streams.
  void route(engine::BusConfig b) {
    b.index = 0;
    b.deviceId = pulse::DeviceID::fromName(dst->name).hex();
    ASSERT_TRUE(engine::SetBus(*e, b));
    engine::ChannelConfig ch;
    ch.deviceId = pulse::DeviceID::fromName(src->name).hex();
    ch.isLoopback = true;
    ch.busAssignments = {0};
    const auto added = engine::AddChannel(*e, ch);
    ASSERT_TRUE(added);
    id = *added;
    play = std::make_unique<testsupport::Player>(src->name, testsupport::sine(1000, 0.5, 8));
    auto& live = *e->channels.at(id);
    ASSERT_TRUE(hosttest::eventually([&] {
      auto* ring = live.rings[0].load();
      return ring && ring->primes.load() > 0 && live.level.load() > -120;
    }));
  }

  hosttest::Folders folders;
  std::string path;
  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::Engine> e;
  std::unique_ptr<testsupport::NullSink> src, dst;
  std::unique_ptr<testsupport::Player> play;
  std::int64_t id = 0;
};

TEST_F(FXSound, GainPluginAtHalfHalvesTheBusOutput) {
  engine::BusConfig b;
  b.limiterOff = true;
  route(b);
  auto listen = [&] {
    std::this_thread::sleep_for(300ms);
    auto s = testsupport::record(dst->name + ".monitor", 1.1);
    s.erase(s.begin(), s.begin() + std::min<std::ptrdiff_t>(9600, static_cast<std::ptrdiff_t>(s.size())));
    return medianLevel(s);
  };
  const double without = listen();
  ASSERT_GT(without, 0.1);

  ASSERT_TRUE(engine::SetChannelFXSlot(*e, id, 0, path, "sorv.test.gain"));
  engine::ChannelFXSlot(*e, id, 0)->SetParam(1, 0.5);
  const double with = listen();
  EXPECT_NEAR(20 * std::log10(with / without), 20 * std::log10(0.5), 0.1);
}

// A bus whose plug-in holds its period for a while (as a slow plug-in might)
// lets its device run dry. What the channel's ring queued meanwhile is
// dropped once the bus runs again, so the route comes back to its usual
// delay instead of keeping the stall as latency for as long as the sound
// goes on.
TEST_F(FXSound, BusThatRanDryComesBackWithoutTheBacklog) {
  hosttest::Control ctl(path);
  route({});
  ASSERT_TRUE(engine::SetBusFXSlot(*e, 0, 0, path, "sorv.test.gain"));
  auto* const ring = e->channels.at(id)->rings[0].load();
  std::this_thread::sleep_for(300ms);

  pulse::Device* const out = e->buses[0]->playback.get();
  ASSERT_NE(out, nullptr);
  const auto dry = out->underruns();
  // 120 ms: four times the device's queue, and a backlog well under the
  // ring's own limit for cutting through sound.
  hosttest::store(ctl->hold_process, 1);
  std::this_thread::sleep_for(120ms);
  hosttest::store(ctl->hold_process, 0);
  if (!hosttest::eventually([&] { return out->underruns() > dry; }, 2s)) {
    GTEST_SKIP() << "the server reported no underrun of the held bus";
  }
  std::this_thread::sleep_for(200ms);
  // The lowest fill seen over a second: a late capture hand-over may lift
  // the fill for a moment, a backlog lifts it throughout.
  std::int64_t least = ring->capacity();
  for (int i = 0; i < 50; ++i) {
    least = std::min(least, ring->fill());
    std::this_thread::sleep_for(20ms);
  }
  // Back to the prefill, less what a read takes; kept, the backlog would
  // be about 4000 frames on top.
  EXPECT_LE(least, 2 * engine::kRingPrefill);
  EXPECT_EQ(e->channels.at(id)->rings[0].load(), ring);
}

}  // namespace

#endif
