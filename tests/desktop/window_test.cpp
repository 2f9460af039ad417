// The real program's window under the test display, checked the way a window
// manager sees it (xdotool, xprop, xwininfo, wmctrl), plus screenshots.
#include <gtest/gtest.h>

#include "program.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A screenshot once the page has drawn (more than the background's few colours).
fs::path screenshot(const std::string& win, const std::string& name) {
  fs::create_directories(kShots);
  const fs::path file = kShots / (name + ".png");
  waitFor([&] {
    quietSh("import -window " + win + " " + file.string());
    return std::atoi(quietSh("convert " + file.string() + " -format %k info:").c_str()) > 20;
  });
  return file;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
    home_ = fs::temp_directory_path() / ("sorv-window-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(Window, MixerWindowModesAndClosing) {
  Program p(home_);
  const std::string win = p.window();
  ASSERT_FALSE(win.empty()) << "no window";
  EXPECT_NE(prop(win, "WM_NAME").find("\"Sorvane X\""), std::string::npos);
  auto g = geometry(win);
  EXPECT_EQ(g.w, 920);
  EXPECT_EQ(g.h, 660);
  EXPECT_NE(prop(win, "WM_NORMAL_HINTS").find("minimum size: 520 by 560"), std::string::npos);
  EXPECT_EQ(prop(win, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  const auto shot = screenshot(win, "mixer-window");
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_EQ(quietSh("identify -format '%wx%h' " + shot.string()), "920x660");

  // The toolbar is a drag area: pressing on it and moving moves the window.
  quietSh("xdotool mousemove --window " + win + " 400 20 mousedown 1 sleep 0.3 mousemove_relative -- 100 80 sleep 0.3 "
     "mousemove_relative -- 20 20 sleep 0.3 mouseup 1");
  EXPECT_TRUE(waitFor([&] { return geometry(win).x == g.x + 120 && geometry(win).y == g.y + 100; }, 10s))
      << g.x << "," << g.y << " -> " << geometry(win).x << "," << geometry(win).y;

  // The page's toolbar button switches to the mini mixer through the bridge.
  quietSh("xdotool mousemove --window " + win + " 880 20 click 1");
  EXPECT_TRUE(waitFor([&] { return geometry(win).w == 420; }, 10s));
  g = geometry(win);
  EXPECT_EQ(g.w, 420);
  EXPECT_EQ(g.h, 360);
  EXPECT_TRUE(waitFor([&] { return prop(win, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
  EXPECT_NE(prop(win, "WM_NORMAL_HINTS").find("minimum size: 420 by 360"), std::string::npos);
  screenshot(win, "mini-window");

  // And back ("ui:mode" redrew the page: the button now reads "Mixer").
  quietSh("xdotool mousemove --window " + win + " 385 16 click 1");
  EXPECT_TRUE(waitFor([&] { return geometry(win).w == 920; }, 10s));
  EXPECT_EQ(geometry(win).h, 660);
  EXPECT_TRUE(waitFor([&] { return prop(win, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos; }));

  // Closing takes the window off the screen (minimised: no panel shows a
  // tray here); the program keeps running.
  quietSh("wmctrl -i -c " + win);
  EXPECT_TRUE(waitFor([&] { return !geometry(win).viewable; }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(p.alive());
  EXPECT_FALSE(geometry(win).viewable);
  EXPECT_EQ(p.terminate(), 0);
}

TEST_F(Window, ShellStartFailureSaysErrorAndExitsWithOne) {
  const std::string out = quietSh("env DISPLAY=:9999 XDG_DATA_HOME=" + home_.string() + " " + kProgram +
                             " 2>&1 >/dev/null; echo \"status $?\"");
  EXPECT_EQ(out, "Error: cannot open display: :9999\nstatus 1\n");
}

}  // namespace
