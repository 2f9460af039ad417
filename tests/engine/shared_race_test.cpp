// Buses join and leave a shared output while its device thread mixes them,
// and a channel moves between two shared capture devices while both run
// (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/shutdown.h"
#include "engine/shared_capture.h"
#include "engine/shared_output.h"
#include "platform/pulse/context.h"
#include "platform/pulse/loop_pool.h"
#include "support/audio_thread_scope.h"
#include "support/device_layer.h"
#include "support/pipe_source.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;

TEST(SharedDeviceRace, BusesComeAndGoWhileTheDeviceMixes) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink multi("race8", 8);
  testsupport::NullSink src("racesrc");
  testsupport::Player tone(src.name, testsupport::sine(440, 0.2, 10));
  auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  auto e = engine::NewEngine(ctx->get());
  engine::ChannelConfig c;
  c.deviceId = pulse::DeviceID::fromName(src.name).hex();
  c.isLoopback = true;
  c.busAssignments = {0, 1, 2, 3};
  const auto id = *engine::AddChannel(*e, c);
  // A fixed number of rounds, not a time span: under the sanitizer on a busy
  // machine a round can take far longer than its 5 ms pause.
  for (int rounds = 0; rounds < 60; ++rounds) {
    const std::int64_t i = rounds % 4;
    engine::BusConfig b;
    b.index = i;
    b.deviceId = pulse::DeviceID::fromName(multi.name).hex();
    b.outChan = 2 * i;
    b.outMono = rounds % 3 == 0;
    ASSERT_TRUE(engine::SetBus(*e, b));
    if (rounds % 5 == 4) engine::RemoveBus(*e, (i + 2) % 4);
    std::this_thread::sleep_for(5ms);
    e->reclaim.collect();
  }
  for (std::int64_t i = 0; i < 4; ++i) engine::RemoveBus(*e, i);
  EXPECT_TRUE(e->sharedOut.empty());
  engine::RemoveChannel(*e, id);
}

// A channel moves back and forth between two shared capture devices that
// both keep another subscriber, each device on a server connection (and so
// a thread) of its own. The old device's period that may still run the
// channel's strip must be over before the new device's thread runs it:
// otherwise two threads share the strip's filters and its rings' single
// writer side.
TEST(SharedDeviceRace, ChannelMovesBetweenDevicesWhileBothRun) {
  SORV_NEED_SOUND_SERVER();
  testsupport::PipeSource a, b;
  auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  auto e = engine::NewEngine(ctx->get());
  engine::BusConfig bus;
  bus.deviceId = "none";  // rendered on its own clock: the rings are read
  ASSERT_TRUE(engine::SetBus(*e, bus));
  // Every subscriber's strip has work to do, so a period lasts a while.
  auto strip = [](const std::string& source, std::int64_t inChan) {
    engine::ChannelConfig c;
    c.deviceId = pulse::DeviceID::fromName(source).hex();
    c.inChan = inChan;
    c.eqEnabled = true;
    c.eqMode = 4;
    c.eqGains.assign(31, 3.0);
    c.busAssignments = {0};
    return c;
  };
  // The pool gives the second device a connection of its own while the
  // first is taken.
  ASSERT_TRUE(engine::AddChannel(*e, strip(a.name, 2)));
  ASSERT_TRUE(engine::AddChannel(*e, strip(b.name, 2)));
  engine::ChannelConfig mover = strip(a.name, 0);
  mover.id = *engine::AddChannel(*e, mover);
  ASSERT_EQ(e->shared.size(), 2u);
  // A fixed number of rounds, not a time span (see above).
  for (int rounds = 0; rounds < 60; ++rounds) {
    mover.deviceId = pulse::DeviceID::fromName(rounds % 2 ? a.name : b.name).hex();
    ASSERT_TRUE(engine::UpdateChannel(*e, mover));
    std::this_thread::sleep_for(5ms);
    e->reclaim.collect();
  }
  EXPECT_EQ(e->shared.size(), 2u);
  engine::Shutdown(*e);
}

// The same hand-over without a server: a device thread (played by the
// test) is inside a period that loaded the list with the channel when the
// channel is dropped; the drop returns only after that period ended.
TEST(SharedDeviceRace, DropWaitsOutThePeriodThatStillServesTheChannel) {
  auto e = engine::NewEngine(nullptr);
  engine::sharedCapture dev(*e, "k");
  dev.f = std::make_unique<engine::feed>(*e->reclaim.reader(), &dev);
  dev.f->attach();
  dev.add({});
  std::atomic<bool> inPeriod{false}, leave{false}, dropped{false};
  std::thread device([&] {
    testsupport::AudioThreadScope audio;
    engine::feed::Period p(*dev.f);
    const auto* list = p.strip<engine::sharedCapture>()->subs.load();
    inPeriod = true;
    while (!leave) std::this_thread::yield();
    EXPECT_EQ(list->size(), 1u);
  });
  while (!inPeriod) std::this_thread::yield();
  std::thread control([&] {
    EXPECT_EQ(dev.removeIf([](const engine::capSub&) { return true; }), 0u);
    dropped = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(dropped.load()) << "dropped while a period still served the channel";
  leave = true;
  control.join();
  device.join();
  EXPECT_TRUE(dropped.load());
}

}  // namespace
