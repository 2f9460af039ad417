// The update pill and the delay-align dialog in the real window. The update
// feed is a local HTTPS server offering 9.0.0 whose file is missing: the
// pill offers the version, a click ends in its error form, and a click on
// that opens the download page in the desktop's browser (here a stand-in
// that notes the address). The align dialog of the second output is opened
// from the keyboard. Screenshots in both themes are for looking at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "support/https_server.h"
#include "support/minisign_keys.h"
#include "window_driver.h"

namespace {

using namespace windowtest;

constexpr const char* kPreset = R"({
  "version": 1,
  "channels": [{"id": 1, "name": "Meas mic", "deviceId": "none", "busAssignments": []}],
  "buses": [
    {"index": 0, "name": "Mains", "deviceId": "ff", "deviceName": "Float Output"},
    {"index": 1, "name": "Delay fill", "deviceId": "ff", "deviceName": "Null Output A", "delayMS": 12}
  ]
})";

constexpr const char* kProductPage = "https://sorvanex.invalid/download";

// First and last x of the pixels in row y whose colour `match` accepts, or {-1, -1}.
template <typename Match>
std::pair<int, int> spanInRow(const std::string& win, int y, Match match) {
  const fs::path file = fs::temp_directory_path() / ("sorv-row-" + std::to_string(getpid()) + ".png");
  quietSh("import -window " + win + " " + file.string());
  std::istringstream rows(quietSh("convert " + file.string() + " -crop " + std::to_string(geometry(win).w) + "x1+0+" +
                                  std::to_string(y) + " -depth 8 txt:-"));
  fs::remove(file);
  std::pair<int, int> span{-1, -1};
  for (std::string line; std::getline(rows, line);) {
    int x = 0, r = 0, g = 0, b = 0;
    if (std::sscanf(line.c_str(), "%d,%*d: (%d,%d,%d", &x, &r, &g, &b) != 4 || !match(r, g, b)) continue;
    if (span.first < 0) span.first = x;
    span.second = x;
  }
  return span;
}

// The status bar's middle row, where the pill is.
int statusRow(const std::string& win) { return geometry(win).h - 14; }

bool cyan(int r, int g, int b) { return r < 60 && g > 170 && b > 190; }
bool orange(int r, int g, int b) { return r > 220 && g > 120 && g < 180 && b < 90; }

TEST(AlignUpdateWindow, PillOpensTheDownloadPageAndTheAlignDialogInBothThemes) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
    GTEST_SKIP() << "needs the test display and sound server (scripts/testenv.sh)";
  }
  testsupport::HttpsServer srv;
  ASSERT_TRUE(srv.running());
  srv.put("feed.json", R"({"version": "9.0.0", "linux_portable": ")" + srv.url("/missing") + "\"}");

  const fs::path home = fs::temp_directory_path() / ("sorv-align-update-window-" + std::to_string(getpid()));
  fs::remove_all(home);
  const fs::path folder = home / "config" / "SorvaneX";
  fs::create_directories(folder);
  std::ofstream(home / "show.json") << kPreset;
  std::ofstream(folder / "lastpreset.txt") << (home / "show.json").string();
  std::ofstream(folder / "endpoints.json")
      << R"({"updateFeed": ")" << srv.url("/feed.json") << R"(", "updateFeedFallback": ")" << srv.url("/feed.json")
      << R"(", "releaseAPI": ")" << srv.url("/none") << R"(", "productPage": ")" << kProductPage
      << R"(", "caFile": ")" << testsupport::HttpsServer::caFile() << "\"}";
  // The desktop's browser: a stand-in that notes each address it is given.
  const fs::path opened = home / "opened.txt";
  const fs::path browser = home / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\necho \"$1\" >> " << opened.string() << "\n";
  fs::permissions(browser, fs::perms(0755));
  fs::create_directories(home / "data" / "applications");
  std::ofstream(home / "data" / "applications" / "sorv-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=sorv-test-browser.desktop\n"
         "x-scheme-handler/https=sorv-test-browser.desktop\n";
  {
    Program p(home, {"NO_AT_BRIDGE=1"});
    const std::string win = p.window();
    ASSERT_FALSE(win.empty()) << "no window";
    ASSERT_TRUE(acceptAgreement(win));
    // A slow acceptance is tried again, whose keys may have opened an editor.
    keys(win, "Escape");

    // The first update check comes 5 s after the page started.
    std::pair<int, int> pill;
    const bool offered = waitFor([&] { return (pill = spanInRow(win, statusRow(win), cyan)).first >= 0; }, 60s);
    screenshot(win, "update-pill-window-dark");
    ASSERT_TRUE(offered) << "no update pill";
    // A click a busy display loses is given again; one that landed starts the
    // install, and clicks while it runs are ignored.
    const int offeredAt = (pill.first + pill.second) / 2;
    bool failed = false;
    for (int i = 0; i < 3 && !failed; ++i) {
      clickAt(win, offeredAt, statusRow(win));
      failed = waitFor([&] { return (pill = spanInRow(win, statusRow(win), orange)).first >= 0; }, 15s);
    }
    screenshot(win, "update-pill-window-failed-dark");
    ASSERT_TRUE(failed) << "the pill did not turn to its error form";
    clickAt(win, (pill.first + pill.second) / 2, statusRow(win));
    EXPECT_TRUE(waitFor([&] { return testsupport::readFile(opened) == std::string(kProductPage) + "\n"; }))
        << "the browser was given: " << testsupport::readFile(opened);

    // The second output's ALIGN, from its output select: the channel pair,
    // EQ, PEQ on and edit, effect, crossover, then ALIGN.
    const auto strip = spanInRow(win, 49, [](int r, int g, int b) { return r == 0x4d && g == 0xb3 && b == 0xe6; });
    ASSERT_GE(strip.first, 0) << "no second output strip";
    const auto openAlign = [&] {
      clickAt(win, strip.first + 70, 97);
      keys(win, "Escape Tab Tab Tab Tab Tab Tab Tab space");
      return waitFor([&] { return pixel(win, 5, 20) != kDarkToolbar && pixel(win, 5, 20) != kLightToolbar; }, 10s);
    };
    ASSERT_TRUE(openAlign()) << "the align dialog did not open";
    screenshot(win, "align-dialog-window-dark");
    keys(win, "Escape");
    ASSERT_TRUE(waitFor([&] { return pixel(win, 5, 20) == kDarkToolbar; }));
    clickAt(win, geometry(win).w - 290, statusRow(win));  // the theme button
    ASSERT_TRUE(waitFor([&] { return pixel(win, 5, 20) == kLightToolbar; }));
    screenshot(win, "update-pill-window-light");
    ASSERT_TRUE(openAlign()) << "the align dialog did not open";
    screenshot(win, "align-dialog-window-light");
    EXPECT_EQ(p.terminate(), 0);
  }
  fs::remove_all(home);
}

}  // namespace
