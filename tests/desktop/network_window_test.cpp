// The network dialog in the real window, opened from the toolbar with
// network audio on: two sending buses (one direct, one multicast), one
// published for listening with an access code, a sender peer. Screenshots
// in both themes are for looking at; the test checks that the dialog opens
// over the page and closes again.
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

constexpr const char* kNetworkPreset = R"({
  "version": 1,
  "channels": [
    {"id": 1, "name": "Vox", "deviceId": "ff", "deviceName": "Remap Input", "busAssignments": [0, 1]}
  ],
  "buses": [
    {"index": 0, "name": "Main", "deviceId": "ff", "deviceName": "Float Output", "netOut": true, "webOut": true,
     "netName": "Front of house"},
    {"index": 1, "name": "Stage", "deviceId": "", "netOut": true, "netMulticast": true},
    {"index": 2, "name": "Booth", "deviceId": "none", "netOut": true}
  ]
})";

// The toolbar's "🌐" button, from the left (the toolbar's left part does
// not move with the window's width).
constexpr int kNetButtonX = 530;

// The page's backdrop darkens the toolbar behind an open dialog.
bool dialogOpen(const std::string& win) { return pixel(win, 5, 20) != kDarkToolbar && pixel(win, 5, 20) != kLightToolbar; }

TEST(NetworkWindow, TheNetworkDialogInBothThemes) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
    GTEST_SKIP() << "needs the test display and sound server (scripts/testenv.sh)";
  }
  const fs::path home = presetHome("network-window", kNetworkPreset);
  // A port of its own, so that tests running at once do not meet.
  std::ofstream(home / "config" / "SorvaneX" / "network.json")
      << R"({"enabled": true, "peers": ["10.0.0.2"], "webCode": "a b", "webPort": )" << 20000 + getpid() % 20000 << "}";

  Tone tone("sov_null_b");  // heard through "Remap Input"
  {
    Program p(home);
    const std::string win = p.window();
    ASSERT_FALSE(win.empty()) << "no window";
    ASSERT_TRUE(acceptAgreement(win));
    std::this_thread::sleep_for(3s);  // preset applied, window fitted, senders announced
    // A click while the page is still busy (a loaded test machine) may be
    // lost: try again.
    const auto open = [&] {
      for (int attempt = 0; attempt < 3; ++attempt) {
        clickAt(win, kNetButtonX, 20);
        if (waitFor([&] { return dialogOpen(win); }, 5s)) return true;
      }
      return false;
    };
    ASSERT_TRUE(open()) << "the toolbar's network button did not open the dialog";
    // Bus 1's WEB switch (presets do not restore listening), in the dialog
    // at its full width, centred and 12 px from the top.
    const auto g = geometry(win);
    clickAt(win, (g.w - 880) / 2 + 281, 174);
    // The pointer off the controls (no tooltip in the picture).
    const auto park = [&] { quietSh("xdotool mousemove --window " + win + " " + std::to_string(g.w / 2) + " 30"); };
    park();
    std::this_thread::sleep_for(4s);  // listening started, network and listening status polled
    screenshot(win, "network-dialog-dark");
    keys(win, "Escape");
    ASSERT_TRUE(waitFor([&] { return !dialogOpen(win); })) << "Escape did not close the dialog";
    ASSERT_TRUE(switchToLightTheme(win));
    ASSERT_TRUE(open());
    park();
    std::this_thread::sleep_for(2000ms);
    screenshot(win, "network-dialog-light");
    EXPECT_EQ(p.terminate(), 0);
  }
  fs::remove_all(home);
}

}  // namespace
