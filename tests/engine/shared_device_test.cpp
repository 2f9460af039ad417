// Shared multi-channel devices on the test sound server: a 4-channel pipe
// source whose channels carry 0.1, 0.2, 0.3 and 0.4, picked by channels and
// played by buses on pairs and single channels of an 8-channel null sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/shared_capture.h"
#include "engine/shared_output.h"
#include "support/device_layer.h"
#include "support/pipe_source.h"
#include "server_engine.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;
using engine::BusConfig;
using engine::ChannelConfig;

using testsupport::idOf;

// Streams of this process on a device (by its index in pactl's lists).
int ourStreamsOn(const char* kind, const char* deviceKey, const std::string& deviceName,
                 const char* deviceList) {
  // If no device in the list has deviceName, index stays -1 and only a stream whose device field
  // equals -1 would be counted.
  int index = -1;
  for (const auto& d : testsupport::pactlJson(std::string("list ") + deviceList)) {
    if (d["name"] == deviceName) index = d["index"];
  }
  int n = 0;
  // pactl reports the process id property as a string, so the pid is compared as text; streams
  // without that property are not counted.
  const auto pid = std::to_string(getpid());
  for (const auto& s : testsupport::pactlJson(std::string("list ") + kind)) {
    const auto& p = s["properties"];
    if (s[deviceKey] == index && p.contains("application.process.id") && p["application.process.id"] == pid) ++n;
  }
  return n;
}

// The typical value of each of the 8 channels over the second half.
std::vector<double> channelValues(const std::vector<float>& rec) {
  std::vector<double> out;
  // The recording is interleaved with 8 samples per frame, so sample c of frame f sits at f * 8 +
  // c; a trailing partial frame is dropped by the integer division.
  const std::size_t frames = rec.size() / 8;
  for (std::size_t c = 0; c < 8; ++c) {
    std::vector<float> v;
    for (std::size_t f = frames / 2; f < frames; ++f) v.push_back(rec[f * 8 + c]);
    // nth_element moves the median of the second-half samples to the middle position, so startup
    // transients or clicks do not shift the value; the other elements are left unordered.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    // With no frames recorded the second half is empty, and -1 marks the channel, a value that
    // matches no expected level.
    out.push_back(v.empty() ? -1 : v[v.size() / 2]);
  }
  return out;
}

TEST(SharedDevices, PairsAndMonoPicksLandOnTheirDeviceChannels) {
  SORV_NEED_SOUND_SERVER();
  testsupport::PipeSource pipe;
  testsupport::NullSink multi("multi8", 8);
  auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  auto e = engine::NewEngine(ctx->get());

  const struct {
    std::int64_t inChan;
    bool inMono;
    std::int64_t outChan;
    bool outMono;
  } strips[] = {
      {0, false, 0, true},   // (0.1 + 0.2) / 2 on device channel 0
      {0, true, 0, true},    // plus 0.1 there
      {2, false, 2, false},  // 0.3, 0.4 on 2, 3
      {3, false, 4, true},   // 0.4 on both sides, mono on 4
      {1, true, 6, false},   // 0.2 on both sides, on 6, 7
      {5, false, 5, true},   // beyond the source: silence on 5
  };
  // Strip i gets bus i on the 8-channel sink and a channel on the pipe source that is assigned
  // only to that bus, so six strips subscribe to just two devices.
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(strips); ++i) {
    BusConfig b;
    b.index = static_cast<std::int64_t>(i);
    b.deviceId = idOf(multi.name);
    b.outChan = strips[i].outChan;
    b.outMono = strips[i].outMono;
    ASSERT_TRUE(engine::SetBus(*e, b)) << i;
    ChannelConfig c;
    c.deviceId = idOf(pipe.name);
    c.inChan = strips[i].inChan;
    c.inMono = strips[i].inMono;
    c.busAssignments = {b.index};
    auto id = engine::AddChannel(*e, c);
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  // Six subscribers per device must collapse into one shared capture and one shared output, and
  // pactl must show exactly one stream of this process on each device.
  EXPECT_EQ(e->shared.size(), 1u);
  EXPECT_EQ(e->sharedOut.size(), 1u);
  EXPECT_EQ(ourStreamsOn("source-outputs", "source", pipe.name, "sources"), 1);
  EXPECT_EQ(ourStreamsOn("sink-inputs", "sink", multi.name, "sinks"), 1)
      << testsupport::sh("pactl list sink-inputs");

  std::this_thread::sleep_for(500ms);
  const auto got = channelValues(testsupport::record(multi.name + ".monitor", 1.0, 8, true));
  // Channel 0 sums strip 0's (0.1 + 0.2) / 2 = 0.15 and strip 1's 0.1, giving 0.25. Channel 1 gets
  // nothing because strip 0 plays mono on 0. Channel 5 gets strip 5, whose input channel lies past
  // the 4-channel source.
  const std::vector<double> want = {0.25, 0, 0.3, 0.4, 0.4, 0, 0.2, 0.2};
  for (std::size_t c = 0; c < 8; ++c) {
    // Channels that no strip plays on must read exactly zero, not merely near it.
    if (want[c] == 0) {
      EXPECT_EQ(got[c], 0.0) << "device channel " << c << " must be untouched";
    } else {
      EXPECT_NEAR(got[c], want[c], 1e-4) << "device channel " << c;
    }
  }

  // One subscriber leaving keeps the device; the last one closes it.
  engine::RemoveChannel(*e, ids[0]);
  // Dropping strip 0 takes its 0.15 off device channel 0, which leaves strip 1's 0.1 there.
  engine::RemoveBus(*e, 0);
  EXPECT_EQ(e->shared.size(), 1u);
  EXPECT_EQ(ourStreamsOn("sink-inputs", "sink", multi.name, "sinks"), 1);
  const auto later = channelValues(testsupport::record(multi.name + ".monitor", 0.6, 8, true));
  EXPECT_NEAR(later[2], 0.3, 1e-4) << "the other subscribers keep playing";
  EXPECT_NEAR(later[0], 0.1, 1e-4);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    engine::RemoveChannel(*e, ids[i]);
    engine::RemoveBus(*e, static_cast<std::int64_t>(i));
  }
  EXPECT_TRUE(e->shared.empty());
  EXPECT_TRUE(e->sharedOut.empty());
  EXPECT_EQ(ourStreamsOn("source-outputs", "source", pipe.name, "sources"), 0);
  EXPECT_EQ(ourStreamsOn("sink-inputs", "sink", multi.name, "sinks"), 0);
}

TEST(SharedDevices, StereoChoicesStayOrdinaryAndMissingDevicesFail) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink stereo("st", 2);
  auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  auto e = engine::NewEngine(ctx->get());
  BusConfig b;
  b.deviceId = idOf(stereo.name);
  ASSERT_TRUE(engine::SetBus(*e, b));
  EXPECT_TRUE(e->sharedOut.empty()) << "pair 0 of a stereo output is ordinary playback";
  ChannelConfig c;
  c.deviceId = idOf("sov_remap");
  auto id = engine::AddChannel(*e, c);
  EXPECT_TRUE(e->shared.empty()) << "a stereo input without a choice is ordinary capture";
  c.id = *id;
  c.inMono = true;
  EXPECT_TRUE(engine::UpdateChannel(*e, c));
  EXPECT_EQ(e->shared.size(), 1u) << "mono makes it shared";
  // Pair 2 would make this bus a shared output, but the sink does not exist. SetBus must then fail
  // with the device id in its message and leave no shared output behind.
  b.deviceId = idOf("sovt_no_such_sink");
  b.outChan = 2;
  auto r = engine::SetBus(*e, b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "device not found: " + b.deviceId);
  EXPECT_TRUE(e->sharedOut.empty());
  EXPECT_FALSE(e->busUp[0].load());
}

}  // namespace
