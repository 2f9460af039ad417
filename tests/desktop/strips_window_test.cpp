// The strips in the real window with every element in use, restored from the
// last preset at start: gain, pan, low cut, routes with a send level, mute
// and solo on inputs; a labelled bus with crossover, delay and its limiter
// off; a cue device. Screenshots in both themes are for looking at; the test
// checks that the window grew to the preset's strips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "window_driver.h"

namespace {

using namespace windowtest;

// Devices are named only: ids from another computer are found again by name.
constexpr const char* kStripsPreset = R"({
  "version": 1,
  "channels": [
    {"id": 1, "name": "Vox", "deviceId": "ff", "deviceName": "Remap Input", "gainDB": 6, "gainEnabled": true,
     "pan": -0.3, "panEnabled": true, "faderDB": -4, "lowCut": true, "lowCutHz": 120, "lowCutSlope": 24,
     "busAssignments": [0, 1], "busSends": {"1": -8}},
    {"id": 2, "name": "Keys", "deviceId": "ff", "deviceName": "Remap Input", "mute": true, "solo": false,
     "busAssignments": [1], "meterLufs": true},
    {"id": 3, "name": "Talkback", "deviceId": "none", "busAssignments": []}
  ],
  "buses": [
    {"index": 0, "name": "Bus 1", "deviceId": "ff", "deviceName": "Float Output", "faderDB": -2},
    {"index": 1, "name": "Stage", "deviceId": "ff", "deviceName": "Null Output A", "xoverMode": "bp",
     "xoverFreq": 120, "xoverFreq2": 4000, "xoverSlope": 48, "delayMS": 35, "limiterOff": true, "peqOn": true,
     "peq": [{"on": true, "type": "PK", "freq": 1000, "gain": -3, "q": 1}], "mute": true}
  ],
  "cue": {"deviceId": "ff", "deviceName": "Multi Output", "faderDB": -10}
})";

TEST(StripsWindow, EveryStripElementFromAPresetInBothThemes) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
    GTEST_SKIP() << "needs the test display and sound server (scripts/testenv.sh)";
  }
  const fs::path home = presetHome("strips-window", kStripsPreset);

  Tone tone("sov_null_b");  // heard through "Remap Input"
  {
    Program p(home);
    const std::string win = p.window();
    ASSERT_FALSE(win.empty()) << "no window";
    ASSERT_TRUE(acceptAgreement(win));
    std::this_thread::sleep_for(2500ms);  // preset applied, window fitted, meters running
    const auto g = geometry(win);
    EXPECT_GT(g.w, 920) << "the window did not grow to the preset's five strips";
    screenshot(win, "strips-window-dark");
    EXPECT_TRUE(switchToLightTheme(win));
    std::this_thread::sleep_for(300ms);
    screenshot(win, "strips-window-light");
    EXPECT_EQ(p.terminate(), 0);
  }
  fs::remove_all(home);
}

}  // namespace
