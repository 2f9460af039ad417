// Meter levels through the page's Levels with a real signal: a tone played
// into a sink of the private sound server is captured from its monitor by a
// channel and mixed into a bus on a second sink.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"
#include "support/pulse_env.h"

namespace {

using nlohmann::json;

// Finds a device id by its description in the ListOutputDevices answer; an empty string when the
// call fails or nothing matches, which the caller asserts against.
std::string outputId(app::Dispatch& d, const std::string& description) {
  auto list = d.Invoke("ListOutputDevices", json::array());
  if (!list.ok()) return "";
  for (const auto& dev : *list)
    if (dev["name"] == description) return dev["id"];
  return "";
}

TEST(LevelsLive, MetersFollowARealSignal) {
  SORV_NEED_SOUND_SERVER();
  // A private config folder for this process, set as XDG_CONFIG_HOME so the app's settings land
  // there and are removed at the end.
  const auto dir = std::filesystem::temp_directory_path() / ("sorv-levels-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  testsupport::NullSink src("lvsrc"), out("lvout");
  app::TestShell shell;
  app::DesktopApp a;
  app::Dispatch d;
  app::BindOperations(d, a);
  a.OnStartup(&shell);

  const std::string srcId = outputId(d, src.description), outId = outputId(d, out.description);
  ASSERT_FALSE(srcId.empty());
  ASSERT_FALSE(outId.empty());
  // Bus index 2 ("Bus 3") plays to the second sink.
  ASSERT_TRUE(d.Invoke("SetBus", json::array({{{"index", 2}, {"name", "Bus 3"}, {"deviceId", outId}}})).ok());
  // The loopback channel captures the first sink's monitor and is mixed only into bus 2.
  const auto id = d.Invoke("AddChannel", json::array({{{"name", "Tone"},
                                                        {"deviceId", srcId},
                                                        {"isLoopback", true},
                                                        {"faderEnabled", true},
                                                        {"busAssignments", {2}}}}));
  ASSERT_TRUE(id.ok()) << id.error().text;
  // Levels reports channels keyed by their id as a string.
  const std::string key = std::to_string(id->get<std::int64_t>());

  auto levels = [&] {
    auto r = d.Invoke("Levels", json::array());
    EXPECT_TRUE(r.ok());
    return r.ok() ? json(*r) : json();
  };
  json before = levels();
  ASSERT_EQ(before["buses"].size(), 16u);
  ASSERT_EQ(before["gainRed"].size(), 16u);
  ASSERT_TRUE(before["channels"].contains(key));
  // No tone is playing yet: the channel meter reads at or below -100 dB.
  EXPECT_LE(before["channels"][key].get<double>(), -100);

  json now;
  {
    // A 1 kHz sine at amplitude 0.5 has an RMS of -9 dBFS.
    testsupport::Player tone(src.name, testsupport::sine(1000, 0.5, 6));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 100 ms for up to 5 s, stopping early once both meters rise above -12 dB, so the
    // checks below run on settled levels.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      now = levels();
    } while (std::chrono::steady_clock::now() < until &&
             (now["channels"][key].get<double>() < -12 || now["buses"][2].get<double>() < -12));
    EXPECT_NEAR(now["channels"][key].get<double>(), -9, 1.5);
    EXPECT_NEAR(now["buses"][2].get<double>(), -9, 1.5);
    for (int b = 0; b < 16; ++b) {
      if (b != 2) {
        // Buses with nothing routed to them sit exactly at the -120 floor.
        EXPECT_EQ(now["buses"][b].get<double>(), -120) << b;
      }
    }
    EXPECT_EQ(now["engineSR"], 48000);
  }
  // The tone stops: both meters fall back (release 0.97 per block).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  now = levels();
  EXPECT_LT(now["channels"][key].get<double>(), -30);
  EXPECT_LT(now["buses"][2].get<double>(), -30);
  // Shut down before removing the config folder it may still write to.
  a.OnShutdown(&shell);
  std::filesystem::remove_all(dir);
}

}  // namespace
