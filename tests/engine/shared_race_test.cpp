// Buses join and leave a shared output while its device thread mixes them
// (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/shared_output.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;

TEST(SharedDeviceRace, BusesComeAndGoWhileTheDeviceMixes) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink multi("race8", 8);
  testsupport::NullSink src("racesrc");
  testsupport::Player tone(src.name, testsupport::sine(440, 0.2, 10));
  auto ctx = engine::Context::NewContext();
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

}  // namespace
