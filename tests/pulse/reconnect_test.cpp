/*
 * Checks that a context and its device pool survive a restart of a private sound server. A device
 * started on the first server must stop once that server stops, and a device listing must then
 * fail rather than hang. After the server starts again, the listing must show the one sink, and a
 * new device built from the same config must start.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/pulse/context.h"
#include "platform/pulse/device.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

// The server goes away and comes back (a restart): the context and the
// device pool reconnect on their next use; devices of the old server stop.
TEST(PulseContext, ReconnectsAfterServerRestart) {
  testsupport::PrivateServer server;
  ASSERT_TRUE(server.start());
  testsupport::ScopedEnv env("PULSE_SERVER", server.address().c_str());
  auto ctx = pulse::Context::init(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  const auto own = pulse::DeviceID::fromName("sov_own");
  pulse::DeviceConfig cfg;
  cfg.id = own;
  cfg.dataCallback = [](void*, float*, const float*, std::uint32_t) {};
  auto before = pulse::Device::init(**ctx, cfg);
  ASSERT_TRUE(before) << before.error().text;
  ASSERT_TRUE((*before)->start());

  server.stop();
  // Polls every 10 ms for at most 200 rounds, about two seconds, until the old device reports that
  // it has stopped.
  for (int i = 0; i < 200 && (*before)->started(); ++i) usleep(10000);
  EXPECT_FALSE((*before)->started());
  EXPECT_FALSE((*ctx)->devices(pulse::DeviceType::Playback)) << "no server: an error, not a hang";

  ASSERT_TRUE(server.start());
  auto sinks = (*ctx)->devices(pulse::DeviceType::Playback);
  ASSERT_TRUE(sinks) << sinks.error().text;
  ASSERT_EQ(sinks->size(), 1u);
  EXPECT_EQ((*sinks)[0].id, own);
  auto after = pulse::Device::init(**ctx, cfg);
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_TRUE((*after)->start());
  EXPECT_TRUE((*after)->started());
}

}  // namespace
