/*
 * Tests engine::Context, which builds device lists from a pulse::Enumerator and resolves
 * identifier texts back to device ids. FakeServer supplies fixed sink and source lists and counts
 * info queries per device. Fixture hands that server to a Context together with a FakeClock, so
 * the channel-count cache can be driven in fake time. Each playback device also appears as a
 * loopback input. Tap devices are hidden from the lists but can still be found by lookup, and
 * enumeration and info failures show up as error texts or as zero channels.
 */
#include "engine/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "base/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using engine::DeviceInfo;
using engine::DeviceType;
using pulse::DeviceID;
using pulse::DeviceRecord;

// One F32 format with ch channels at 48000 Hz; def marks the device as the server's default.
DeviceRecord rec(const std::string& name, const std::string& desc, std::uint32_t ch, bool def = false) {
  return {DeviceID::fromName(name), desc, def, {{pulse::Format::F32, ch, 48000, 0}}};
}

// A server with fixed devices; counts information queries per device.
struct FakeServer : pulse::Enumerator {
  std::vector<DeviceRecord> sinks, sources;
  bool failSinks = false, failSources = false;
  std::set<std::string> failInfo;  // device names whose query fails
  // Owned by the fixture and keyed by device name, so the test can read the counts after the
  // Context's calls.
  std::map<std::string, int>* infoCalls;

  explicit FakeServer(std::map<std::string, int>* calls) : infoCalls(calls) {}

  // Capture gets the sources and any other type gets the sinks; either list can be made to fail
  // with the same text.
  base::Result<std::vector<DeviceRecord>> devices(DeviceType t) override {
    if (t == DeviceType::Capture) {
      if (failSources) return base::Error{"Connection terminated"};
      return sources;
    }
    if (failSinks) return base::Error{"Connection terminated"};
    return sinks;
  }
  // The call is counted before failInfo is checked, so failed queries count too, which lets the
  // cache test see that failures are cached.
  base::Result<DeviceRecord> deviceInfo(DeviceType t, const DeviceID& id) override {
    ++(*infoCalls)[id.name()];
    if (failInfo.count(id.name())) return base::Error{"No such entity"};
    for (const auto& r : t == DeviceType::Capture ? sources : sinks) {
      if (r.id == id) return r;
    }
    return base::Error{"No such entity"};
  }
};

// server is a raw pointer to the object the Context owns after the move, valid only while ctx
// lives.
struct Fixture {
  std::map<std::string, int> calls;
  base::FakeClock clock;
  FakeServer* server;
  std::unique_ptr<engine::Context> ctx;
  Fixture() {
    auto s = std::make_unique<FakeServer>(&calls);
    server = s.get();
    // Two sinks, the default with 2 channels and HDMI with 8, and one mono default source.
    server->sinks = {rec("speakers", "Speakers", 2, true), rec("hdmi", "HDMI", 8)};
    server->sources = {rec("mic", "USB Mic", 1, true)};
    ctx = std::make_unique<engine::Context>(std::move(s), clock);
  }
};

// Renders each entry as its name, "*" for the default, "@" for a loopback, then the channel count,
// for example "USB Mic*:1".
std::vector<std::string> names(const std::vector<DeviceInfo>& l) {
  std::vector<std::string> n;
  for (const auto& d : l) n.push_back(d.name + (d.isDefault ? "*" : "") + (d.isLoopback ? "@" : "") + ":" + std::to_string(d.channels));
  return n;
}

// Loopback inputs follow the real sources, one per sink, with a "System Audio: " prefix and 0
// channels. The tap sink is left out of the outputs but keeps its loopback entry. A source whose
// id carries kTapIDPrefix is left out of the inputs, and near-tap names are kept.
TEST(EngineContext, DeviceListsTable) {
  const std::string tapIdName = std::string(engine::kTapIDPrefix) + "bus1";
  const struct {
    const char* what;
    std::function<void(FakeServer&)> setup;
    bool outputsOk;
    std::vector<std::string> outputs;
    bool inputsOk;
    std::vector<std::string> inputs;
  } cases[] = {
      {"plain", [](FakeServer&) {}, true, {"Speakers*:2", "HDMI:8"}, true,
       {"USB Mic*:1", "System Audio: Speakers@:0", "System Audio: HDMI@:0"}},
      {"no playback devices", [](FakeServer& s) { s.sinks.clear(); }, true, {}, true, {"USB Mic*:1"}},
      {"tap by name", [](FakeServer& s) { s.sinks.push_back(rec("x", "Sorvane X Tap", 2)); }, true,
       {"Speakers*:2", "HDMI:8"}, true,
       {"USB Mic*:1", "System Audio: Speakers@:0", "System Audio: HDMI@:0", "System Audio: Sorvane X Tap@:0"}},
      {"tap by identifier", [&](FakeServer& s) { s.sources.push_back(rec(tapIdName, "Bus tap", 2)); },
       true, {"Speakers*:2", "HDMI:8"}, true,
       {"USB Mic*:1", "System Audio: Speakers@:0", "System Audio: HDMI@:0"}},
      {"near-tap names stay", [](FakeServer& s) { s.sinks = {rec("io.quorin.sorvanex.ta", "Sorvane X Tap 2", 2)}; },
       true, {"Sorvane X Tap 2:2"}, true, {"USB Mic*:1", "System Audio: Sorvane X Tap 2@:0"}},
      {"playback enumeration fails", [](FakeServer& s) { s.failSinks = true; }, false, {}, true, {"USB Mic*:1"}},
      {"capture enumeration fails", [](FakeServer& s) { s.failSources = true; }, true,
       {"Speakers*:2", "HDMI:8"}, false, {}},
      {"format query fails", [](FakeServer& s) { s.failInfo = {"hdmi"}; }, true, {"Speakers*:2", "HDMI:0"}, true,
       {"USB Mic*:1", "System Audio: Speakers@:0", "System Audio: HDMI@:0"}},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case keeps one case's setup and cache from reaching the next.
    Fixture f;
    c.setup(*f.server);
    auto out = f.ctx->OutputDevices();
    ASSERT_EQ(out.ok(), c.outputsOk) << c.what;
    if (out) {
      EXPECT_EQ(names(*out), c.outputs) << c.what;
    } else {
      // The server's text passes through unchanged; a failure on one side leaves the other list
      // intact.
      EXPECT_EQ(out.error().text, "Connection terminated");
    }
    auto in = f.ctx->InputDevices();
    ASSERT_EQ(in.ok(), c.inputsOk) << c.what;
    if (in) {
      EXPECT_EQ(names(*in), c.inputs) << c.what;
    }
  }
}

TEST(EngineContext, IdentifierTextsAndLookup) {
  Fixture f;
  auto out = f.ctx->OutputDevices();
  ASSERT_TRUE(out);
  const std::string text = (*out)[0].id;
  // 512 hex digits encode 256 bytes.
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(text.substr(0, 16), "737065616b657273");  // "speakers"
  // A loopback entry carries its output's identifier.
  EXPECT_EQ(f.ctx->loopbackInputs()[0].id, text);
  // The uppercase copy checks that lookup compares the text case-sensitively.
  std::string upper = text;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  const struct {
    DeviceType type;
    std::string text;
    std::string error;  // empty: found
  } cases[] = {
      {DeviceType::Playback, text, ""},
      {DeviceType::Playback, upper, "device not found: " + upper},
      {DeviceType::Capture, text, "device not found: " + text},
      {DeviceType::Playback, "", "device not found: "},
      {DeviceType::Playback, text.substr(0, 16), "device not found: " + text.substr(0, 16)},
  };
  // A playback id looked up as a capture device fails, as do empty and truncated texts, and the
  // error repeats the text as it was given.
  for (const auto& c : cases) {
    auto id = f.ctx->findDeviceID(c.type, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(id);
      EXPECT_EQ(id->name(), "speakers");
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().text, c.error);
    }
  }
  // The program's own taps are found by lookup although not listed.
  f.server->sinks.push_back(rec("tap", "Sorvane X Tap", 2));
  // fromName(...).hex() builds the text directly, so no listing is needed before the lookup.
  EXPECT_TRUE(f.ctx->findDeviceID(DeviceType::Playback, DeviceID::fromName("tap").hex()));
}

// Timeline: queries at 0, 0 and 19999 ms reuse the first answer, 20000 ms asks again, 25000 ms is
// still cached, and 40000 ms, 20 s after the second query, asks a third time.
TEST(EngineContext, ChannelCountsAreCachedFor20Seconds) {
  Fixture f;
  f.server->failInfo = {"hdmi"};
  const struct {
    std::chrono::milliseconds advance;
    int queries;  // per device after this step
  } steps[] = {{0ms, 1}, {0ms, 1}, {19999ms, 1}, {1ms, 2}, {5s, 2}, {15s, 3}};
  for (const auto& s : steps) {
    f.clock.advance(s.advance);
    ASSERT_TRUE(f.ctx->OutputDevices());
    EXPECT_EQ(f.calls["speakers"], s.queries);
    EXPECT_EQ(f.calls["hdmi"], s.queries) << "failures are cached the same way";
  }
  // Uncached query goes to the server each time.
  EXPECT_EQ(f.ctx->deviceChannels(DeviceType::Playback, DeviceID::fromName("speakers")), 2);
  EXPECT_EQ(f.calls["speakers"], 4);
}

TEST(EngineContext, DebugFormats) {
  Fixture f;
  f.server->failInfo = {"hdmi"};
  const struct {
    bool playback;
    std::string text, out;
  } cases[] = {
      {true, DeviceID::fromName("speakers").hex(), "1 Formate: [fmt=5 ch=2 sr=48000]"},
      {false, DeviceID::fromName("mic").hex(), "1 Formate: [fmt=5 ch=1 sr=48000]"},
      {false, "ab", "find: device not found: ab"},
      {true, DeviceID::fromName("hdmi").hex(), "info: No such entity"},
  };
  // The text gives the format count and each format, or the failing step ("find" or "info")
  // followed by its error text.
  for (const auto& c : cases) EXPECT_EQ(f.ctx->DebugFormats(c.playback, c.text), c.out);
}

TEST(EngineContext, CloseTwiceDoesNothingTheSecondTime) {
  Fixture f;
  f.ctx->Close();
  f.ctx->Close();
  // After Close, listing outputs fails and loopbackInputs is empty, and a second Close must leave
  // it so.
  EXPECT_FALSE(f.ctx->OutputDevices());
  EXPECT_TRUE(f.ctx->loopbackInputs().empty());
}

TEST(DeviceInfo, ZeroChannelsLeftOutOfJson) {
  // The channels key is written only when the count is non-zero.
  const nlohmann::ordered_json j = DeviceInfo{"00", "HDMI", false, false, 0};
  EXPECT_EQ(j.dump(), R"({"id":"00","name":"HDMI","isDefault":false,"isLoopback":false})");
}

}  // namespace
