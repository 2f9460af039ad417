/*
 * Checks how the engine's context reaches the sound server and how openDevice turns a DeviceOpen
 * request into a started device, no device, or an error. A context is first built from the test
 * device layer. Its output and input lists are matched against a null sink the test creates, whose
 * id is the hex form of a DeviceID made from the sink's name. Each table case then passes that
 * context and a request with a do-nothing callback to openDevice. It checks the error text, a null
 * device, or the opened device's type, channels, period and 48000 Hz rate.
 */
#include "engine/device_open.h"

#include <gtest/gtest.h>

#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using engine::DeviceKind;
using engine::DeviceType;

// Audio callback that does nothing; each table case sets it on its request just before opening.
void silent(void*, float*, const float*, std::uint32_t) {}

TEST(EngineContext, DeadServerIsAnAudioContextError) {
  // For the scope of this test the client is pointed at a server address where nothing listens, so
  // building the context must fail with the refusal wrapped as an audio context error.
  testsupport::ScopedEnv dead("PULSE_SERVER", testsupport::kDeadServer);
  auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().text, "audio context: Connection refused");
}

TEST(EngineContext, ListsTheServersDevices) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink mine("ectx", 4);
  auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  auto outs = (*ctx)->OutputDevices();
  ASSERT_TRUE(outs);
  auto ins = (*ctx)->InputDevices();
  ASSERT_TRUE(ins);
  // The sink must appear once among outputs and once among inputs, as its loopback, both under
  // this one id; the counters below require exactly one of each.
  const auto myId = pulse::DeviceID::fromName(mine.name).hex();
  int asOutput = 0, asLoopback = 0;
  for (const auto& d : *outs) {
    EXPECT_FALSE(d.isLoopback);
    if (d.id == myId) {
      ++asOutput;
      EXPECT_EQ(d.name, mine.description);
      EXPECT_EQ(d.channels, 4);
    }
  }
  for (const auto& d : *ins) {
    if (d.id == myId) {
      ++asLoopback;
      EXPECT_TRUE(d.isLoopback);
      EXPECT_EQ(d.name, "System Audio: " + mine.description);
      // The loopback entry reports 0 channels, while the same sink's output entry reports the 4 it
      // was made with.
      EXPECT_EQ(d.channels, 0);
    }
  }
  EXPECT_EQ(asOutput, 1);
  EXPECT_EQ(asLoopback, 1);
  // The fixture's default input is the remap source, listed with its channels.
  const auto remap = pulse::DeviceID::fromName("sov_remap").hex();
  bool sawRemap = false;
  for (const auto& d : *ins) {
    if (d.id == remap) {
      sawRemap = true;
      EXPECT_TRUE(d.isDefault);
      EXPECT_EQ(d.channels, 2);
    }
  }
  EXPECT_TRUE(sawRemap);
}

TEST(DeviceOpen, SettingsPerKindOfDevice) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink mine("open", 6);
  auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  const std::string id = pulse::DeviceID::fromName(mine.name).hex();
  const auto monitor = pulse::DeviceID::fromName(mine.name + ".monitor");
  const std::string missing = pulse::DeviceID::fromName("sovt_missing").hex();
  // Fields left out of a row default to empty, false or zero, so error rows carry no type,
  // channels or period. A shared output reports the sink's 6 channels, while bus and cue outputs
  // report 2 at period 480.
  const struct {
    const char* what;
    engine::DeviceOpen req;
    std::string error;  // empty: opened (or no device when `none`)
    bool none;
    DeviceType type;
    std::uint32_t channels, period;
  } cases[] = {
      {"channel none", {DeviceKind::ChannelCapture, "none"}, "", true},
      {"bus none", {DeviceKind::BusOutput, "none"}, "", true},
      {"cue empty", {DeviceKind::CueOutput, ""}, "", true},
      {"cue none", {DeviceKind::CueOutput, "none"}, "", true},
      {"bus default", {DeviceKind::BusOutput, ""}, "", false, DeviceType::Playback, 2, 480},
      {"bus on device", {DeviceKind::BusOutput, id}, "", false, DeviceType::Playback, 2, 480},
      {"cue on device", {DeviceKind::CueOutput, id}, "", false, DeviceType::Playback, 2, 480},
      {"default capture", {DeviceKind::ChannelCapture, "", false, {}, 48000, 256}, "", false,
       DeviceType::Capture, 2, 256},
      {"loopback", {DeviceKind::ChannelCapture, id, true, {}, 48000, 1024}, "", false,
       DeviceType::Loopback, 2, 1024},
      {"loopback id is not a capture id", {DeviceKind::ChannelCapture, id, false}, "device not found: " + id},
      {"shared output", {DeviceKind::SharedOutput, id}, "", false, DeviceType::Playback, 6, 480},
      {"shared output needs a device", {DeviceKind::SharedOutput, ""}, "device not found: "},
      {"shared capture", {DeviceKind::SharedCapture, "", false, monitor, 48000, 512}, "", false,
       DeviceType::Capture, 6, 512},
      {"unknown bus device", {DeviceKind::BusOutput, missing}, "device not found: " + missing},
      {"unknown cue device", {DeviceKind::CueOutput, missing}, "device not found: " + missing},
      {"shared capture of a missing device",
       {DeviceKind::SharedCapture, "", false, pulse::DeviceID::fromName("sovt_missing"), 48000, 512},
       "capture init: No such entity"},
  };
  // c is a copy, so setting the callback leaves the const table unchanged.
  for (auto c : cases) {
    c.req.callback = &silent;
    auto dev = engine::openDevice(**ctx, c.req);
    // A non-empty expected error is checked before none, so an error row never reaches the
    // null-device check.
    if (!c.error.empty()) {
      ASSERT_FALSE(dev) << c.what;
      EXPECT_EQ(dev.error().text, c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(dev) << c.what << ": " << dev.error().text;
    if (c.none) {
      EXPECT_EQ(*dev, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(*dev, nullptr) << c.what;
    EXPECT_TRUE((*dev)->started()) << c.what;
    EXPECT_EQ((*dev)->config().type, c.type) << c.what;
    EXPECT_EQ((*dev)->config().channels, c.channels) << c.what;
    EXPECT_EQ((*dev)->config().periodFrames, c.period) << c.what;
    EXPECT_EQ((*dev)->config().sampleRate, 48000u) << c.what;
  }
}

}  // namespace
