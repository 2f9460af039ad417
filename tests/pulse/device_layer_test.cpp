#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/rt.h"
#include "platform/pulse/context.h"
#include "platform/pulse/device.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;
using pulse::Layer;
using pulse::LayerChoice;

// The scheduling the data callback's thread runs at, read in the first
// callback.
struct SchedProbe {
  std::atomic<bool> seen{false};
  std::atomic<int> kind{-1};
  std::atomic<int> value{0};
  static void onData(void* user, float*, const float*, std::uint32_t) {
    auto* p = static_cast<SchedProbe*>(user);
    if (p->seen.load(std::memory_order_acquire)) return;
    const base::SchedGrant g = base::schedOf(0);
    p->kind.store(g.kind);
    p->value.store(g.value);
    p->seen.store(true, std::memory_order_release);
  }
};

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
// asked for; on PulseAudio they run on libpulse whatever is asked. Callbacks
// run real-time: on libpulse at the program's own audio priority, in the
// graph at the graph's, above it (a graph node below it waits behind every
// program's audio threads, and the whole graph waits for it); the diagnostic
// line tells what the thread has.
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
  // Real-time scheduling needs the right to it (the test host's root).
  const bool realtime = geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice == LayerChoice::Auto ? "auto" : "forced libpulse");
    auto ctx = pulse::Context::init(c.choice);
    ASSERT_TRUE(ctx) << ctx.error().text;
    EXPECT_EQ((*ctx)->layer(), c.want);
    SchedProbe probe;
    pulse::DeviceConfig cfg;
    cfg.id = pulse::DeviceID::fromName(sink.name);
    cfg.dataCallback = &SchedProbe::onData;
    cfg.user = &probe;
    auto dev = pulse::Device::init(**ctx, cfg);
    ASSERT_TRUE(dev) << dev.error().text;
    ASSERT_TRUE((*dev)->start());
    if (pipewire) {
      EXPECT_EQ(clientApiOf(sink.name), c.api);
    }
    for (int i = 0; i < 200 && !probe.seen.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(probe.seen.load()) << "no callback";
    (*dev)->stop();
    if (!realtime) continue;
    EXPECT_EQ(probe.kind.load(), base::SchedGrant::Realtime);
    if ((*ctx)->layer() == Layer::Native) {
      EXPECT_GT(probe.value.load(), base::kRealtimePriority);
    } else {
      EXPECT_EQ(probe.value.load(), base::kRealtimePriority);
    }
    EXPECT_NE((*dev)->loopText().find(base::schedText({base::SchedGrant::Realtime, probe.value.load()})),
              std::string::npos)
        << (*dev)->loopText();
  }
}

}  // namespace
