#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/pulse/context.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using pulse::DeviceType;

// pactl's view of one kind: the devices we list, and the default's name.
std::pair<std::vector<nlohmann::json>, std::string> pactlView(bool sinks) {
  const auto info = testsupport::pactlJson("info");
  std::vector<nlohmann::json> want;
  for (const auto& d : testsupport::pactlJson(sinks ? "list sinks" : "list sources")) {
    // Skip monitors (pactl names the sink a monitor records).
    if (!sinks && !d.value("monitor_source", std::string()).empty()) continue;
    // Only what does not change while a device plays.
    want.push_back({{"name", d["name"]},
                    {"description", d["description"]},
                    {"sample_specification", d["sample_specification"]}});
  }
  return {want, info[sinks ? "default_sink_name" : "default_source_name"]};
}

// Our list of one kind against pactl's, in the server's order, compared
// between two equal pactl views (a fresh PipeWire server's session manager
// may still add or drop its dummy output meanwhile).
void expectAgrees(pulse::Context& ctx, DeviceType type) {
  const bool sinks = type == DeviceType::Playback;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const auto before = pactlView(sinks);
    auto got = ctx.devices(type);
    ASSERT_TRUE(got) << got.error().text;
    if (pactlView(sinks) != before) continue;
    const auto& [want, def] = before;
    ASSERT_EQ(got->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& g = (*got)[i];
      const std::string name = want[i]["name"];
      EXPECT_EQ(g.id.name(), name);
      EXPECT_EQ(g.id.hex().size(), 512u);
      EXPECT_EQ(g.id.hex().substr(0, name.size() * 2), pulse::hexText(name));
      EXPECT_EQ(g.name, want[i]["description"].get<std::string>());
      EXPECT_EQ(g.isDefault, name == def) << name;
      ASSERT_EQ(g.nativeFormats.size(), 1u);
      const std::string spec = want[i]["sample_specification"];  // "s16le 2ch 48000Hz"
      const auto chPos = spec.find("ch");
      const auto sp = spec.rfind(' ', chPos);
      EXPECT_EQ(g.nativeFormats[0].channels, std::stoul(spec.substr(sp + 1, chPos - sp - 1)))
          << spec;
      EXPECT_EQ(g.nativeFormats[0].sampleRate, 48000u);
    }
    return;
  }
  FAIL() << "device lists never held still";
}

// On a server of the environment's kind of the test's own: tests running
// beside it plug devices of theirs into the shared one, and a list taken
// between two equal pactl views may still differ from both (PipeWire's
// graph and its pulse server learn of a change at different moments: seen
// 6 devices listed against pactl's 5).
TEST(PulseContext, DeviceListsAgreeWithPactl) {
  SORV_NEED_SOUND_SERVER();
  testsupport::PrivateServer server(testsupport::environmentServerKind());
  ASSERT_TRUE(server.start());
  testsupport::ServerEnv env(server);
  // Beside the server's own sink: a 6-channel sink, and a source that is not
  // a monitor, made the default.
  testsupport::NullSink mine("list", 6);
  const std::string source = testsupport::uniqueName("listin");
  testsupport::Module remap("module-remap-source source_name=" + source + " master=" + mine.name +
                            ".monitor \"source_properties=\\\"device.description='Test " + source + "'\\\"\"");
  bool ok = false;
  testsupport::sh("pactl set-default-source " + source, &ok);
  ASSERT_TRUE(ok);
  auto ctx = pulse::Context::init(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  expectAgrees(**ctx, DeviceType::Playback);
  expectAgrees(**ctx, DeviceType::Capture);
  auto sinks = (*ctx)->devices(DeviceType::Playback);
  bool found = false;
  for (const auto& d : *sinks) {
    if (d.id == pulse::DeviceID::fromName(mine.name)) {
      found = true;
      EXPECT_EQ(d.name, mine.description);
      EXPECT_EQ(d.nativeFormats[0].format, pulse::Format::F32);
      EXPECT_EQ(d.nativeFormats[0].channels, 6u);
    }
  }
  EXPECT_TRUE(found);
  auto sources = (*ctx)->devices(DeviceType::Capture);
  ASSERT_TRUE(sources) << sources.error().text;
  const auto it = std::ranges::find(*sources, pulse::DeviceID::fromName(source), &pulse::DeviceRecord::id);
  ASSERT_NE(it, sources->end());
  EXPECT_TRUE(it->isDefault);
}

TEST(PulseContext, UnknownDeviceIsNoSuchEntity) {
  SORV_NEED_SOUND_SERVER();
  auto ctx = pulse::Context::init(testsupport::deviceLayer());
  ASSERT_TRUE(ctx);
  for (auto type : {DeviceType::Playback, DeviceType::Capture}) {
    auto r = (*ctx)->deviceInfo(type, pulse::DeviceID::fromName("sovt_no_such_device"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No such entity");
  }
}

TEST(PulseContext, DeadServerIsAnError) {
  testsupport::ScopedEnv dead("PULSE_SERVER", testsupport::kDeadServer);
  auto ctx = pulse::Context::init(testsupport::deviceLayer());
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().text, "Connection refused");
}

TEST(DeviceID, LongNamesGetStableShortIdentifiers) {
  const std::string shortName(255, 'a');
  const auto s = pulse::DeviceID::fromName(shortName);
  EXPECT_EQ(s.name(), shortName);
  EXPECT_EQ(s.hex().substr(510), "00");
  const std::string longA = std::string(300, 'x') + "A";
  const std::string longB = std::string(300, 'x') + "B";
  const auto a = pulse::DeviceID::fromName(longA);
  const auto b = pulse::DeviceID::fromName(longB);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, pulse::DeviceID::fromName(longA));
  EXPECT_EQ(a.name(), longA);
  EXPECT_EQ(b.name(), longB);
  EXPECT_EQ(a.hex().size(), 512u);
  EXPECT_NE(a.hex().substr(510), "00");
}

}  // namespace
