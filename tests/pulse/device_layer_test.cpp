#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/pulse/context.h"
#include "platform/pulse/device.h"
#include "support/pulse_env.h"

namespace {

using pulse::Layer;
using pulse::LayerChoice;

// The client library a playback stream of ours reached the server through,
// as the server lists it ("pipewire-pulse" for a libpulse client of
// PipeWire, none for a native one); "?" when the stream is not listed.
std::string clientApiOf(const std::string& sink) {
  const auto sinks = testsupport::pactlJson("list sinks");
  for (const auto& si : testsupport::pactlJson("list sink-inputs")) {
    const auto& p = si["properties"];
    if (p.value("application.name", "") != "Sorvane X") continue;
    for (const auto& s : sinks) {
      if (s["index"] == si["sink"] && s["name"] == sink) return p.value("client.api", "none");
    }
  }
  return "?";
}

// On PipeWire the devices run natively in the graph unless libpulse is
// asked for; on PulseAudio they run on libpulse whatever is asked.
TEST(PulseContext, OpensDevicesNativelyOnPipeWireUnlessForced) {
  SORV_NEED_SOUND_SERVER();
  const char* server = std::getenv("SORV_SOUND_SERVER");
  const bool pipewire = server && std::string(server) == "pipewire";
  testsupport::NullSink sink("layer");
  struct Case {
    LayerChoice choice;
    Layer want;
    const char* api;  // what the server lists for our stream (PipeWire)
  };
  const Case cases[] = {
      {LayerChoice::Auto, pipewire ? Layer::Native : Layer::Pulse, "none"},
      {LayerChoice::Pulse, Layer::Pulse, "pipewire-pulse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice == LayerChoice::Auto ? "auto" : "forced libpulse");
    auto ctx = pulse::Context::init(c.choice);
    ASSERT_TRUE(ctx) << ctx.error().text;
    EXPECT_EQ((*ctx)->layer(), c.want);
    pulse::DeviceConfig cfg;
    cfg.id = pulse::DeviceID::fromName(sink.name);
    cfg.dataCallback = [](void*, float*, const float*, std::uint32_t) {};
    auto dev = pulse::Device::init(**ctx, cfg);
    ASSERT_TRUE(dev) << dev.error().text;
    ASSERT_TRUE((*dev)->start());
    if (pipewire) {
      EXPECT_EQ(clientApiOf(sink.name), c.api);
    }
  }
}

}  // namespace
