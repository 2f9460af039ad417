// The remote control end to end: the application object's own server, turned
// on through the page's SetControlSettings, changes a channel that plays a
// tone through the real engine into a bus on a null sink. What the bus's
// sink monitor carries is the judge; the page hears of each change.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "support/test_shell.h"
#include "curl_client.h"
#include "live_app_fixture.h"
#include "support/pulse_env.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using apptest::outputId;

class ControlLive : public apptest::LiveAppFixture {
 protected:
  ControlLive() : LiveAppFixture("ctllive") {}

  // dBFS of what the bus's sink plays: the typical 1 ms window (one cycle
  // of the tone, which a dropout on a loaded host does not move), or with
  // `whole` the RMS of all of it (silence is silent throughout). The
  // monitor's first 100 ms hold what it buffered before the recorder came
  // and are dropped.
  double busDB(const testsupport::NullSink& bus, bool whole = false) {
    std::this_thread::sleep_for(300ms);
    auto s = testsupport::record(bus.name + ".monitor", 0.6);
    s.erase(s.begin(), s.begin() + std::min<std::ptrdiff_t>(2 * 4800, static_cast<std::ptrdiff_t>(s.size())));
    const double r = whole ? testsupport::rms(s, 0, s.size()) : testsupport::typicalRms(s, 0, s.size(), 96);
    return r > 1e-9 ? 20 * std::log10(r) : -180;
  }

  std::vector<json> applied() {
    std::vector<json> out;
    for (const auto& [name, payload] : shell_.events())
      if (name == "control:applied") out.push_back(payload);
    return out;
  }
};

TEST_F(ControlLive, MuteAndFaderOverHttpReachTheBus) {
  testsupport::NullSink src("ctsrc"), out("ctout");
  const std::string srcId = outputId(d_, src.description), outId = outputId(d_, out.description);
  ASSERT_FALSE(srcId.empty());
  ASSERT_FALSE(outId.empty());

  const int port = testsupport::freePort();
  auto info = d_.Invoke("SetControlSettings", json::array({{{"httpEnabled", true}, {"port", port}, {"allowLAN", false}}}));
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_EQ((*info)["running"], true);
  EXPECT_EQ((*info)["addr"], "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(*d_.Invoke("GetControlInfo", json::array()), *info);

  ASSERT_TRUE(d_.Invoke("SetBus", json::array({{{"index", 0}, {"name", "Bus 1"}, {"deviceId", outId}}})).ok());
  const auto added = d_.Invoke("AddChannel", json::array({{{"name", " Tone Gen "},
                                                           {"deviceId", srcId},
                                                           {"isLoopback", true},
                                                           {"faderEnabled", true},
                                                           {"busAssignments", {0}}}}));
  ASSERT_TRUE(added.ok()) << added.error().text;
  const std::int64_t id = added->get<std::int64_t>();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/ch/";

  // A 1 kHz sine at amplitude 0.5: -9 dBFS RMS, at unity through the bus.
  testsupport::Player tone(src.name, testsupport::sine(1000, 0.5, 30));
  double open = -180;
  for (int i = 0; i < 10 && open < -12; ++i) open = busDB(out);
  ASSERT_NEAR(open, -9, 1.5) << "the tone never reached the bus";

  struct Step {
    std::string path;   // after /api/ch/
    double faderDB;     // the result's fader
    bool mute;
    double changeDB;    // the bus's level against the open level; NAN: silent
  } steps[] = {
      {"tone%20gen/mute?on=1", 0, true, NAN},
      {std::to_string(id) + "/mute?on=0", 0, false, 0},
      {std::to_string(id) + "/volume?db=-6", -6, false, -6},
      {"Tone%20Gen/down?db=4.5", -10.5, false, -10.5},
      {std::to_string(id) + "/mute", -10.5, true, NAN},
      {std::to_string(id) + "/mute", -10.5, false, -10.5},
  };
  for (const auto& s : steps) {
    const auto r = testsupport::curl("'" + base + s.path + "'");
    ASSERT_EQ(r.status, 200) << s.path << ": " << r.body;
    const json result = json::parse(r.body)["result"];
    const json expect = {{"kind", "ch"}, {"id", id}, {"faderDB", s.faderDB}, {"mute", s.mute}};
    EXPECT_EQ(result, expect) << s.path;
    // The mute ramp and the strip's smoothing settle well within the wait,
    // and the page hears of the change meanwhile.
    const bool silent = std::isnan(s.changeDB);
    const double now = busDB(out, silent);
    EXPECT_EQ(applied().back(), expect) << s.path;
    if (silent)
      EXPECT_LT(now, -90) << s.path;
    else
      EXPECT_NEAR(now - open, s.changeDB, 0.5) << s.path;
  }
  EXPECT_EQ(applied().size(), std::size(steps));

  // A refused browser request changes nothing and tells the page nothing.
  const auto foreign = testsupport::curl("-H 'Origin: http://evil.example' '" + base + std::to_string(id) + "/mute'");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(applied().size(), std::size(steps));
  EXPECT_NEAR(busDB(out) - open, -10.5, 0.5);
}

}  // namespace
