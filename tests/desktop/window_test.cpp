// The real program's window under the test display, checked the way a window
// manager sees it (xdotool, xprop, xwininfo, wmctrl), plus screenshots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "program_test.h"
#include "window_driver.h"

namespace {

using namespace windowtest;

class Window : public testsupport::ProgramTest {};

TEST_F(Window, MixerWindowAgreementDragAndClosing) {
  Program p(home_);
  const std::string win = p.window();
  ASSERT_FALSE(win.empty()) << "no window";
  EXPECT_NE(prop(win, "WM_NAME").find("\"Sorvane X\""), std::string::npos);
  auto g = geometry(win);
  EXPECT_EQ(g.w, 920);
  EXPECT_EQ(g.h, 660);
  EXPECT_NE(prop(win, "WM_NORMAL_HINTS").find("minimum size: 520 by 560"), std::string::npos);
  EXPECT_EQ(prop(win, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);

  // A first start shows the agreement and nothing else.
  const auto gate = screenshot(win, "window-agreement");
  EXPECT_EQ(quietSh("identify -format '%wx%h' " + gate.string()), "920x660");
  ASSERT_TRUE(acceptAgreement(win)) << "the mixer did not replace the agreement";
  screenshot(win, "mixer-window");

  // The toolbar's free area is a drag area: pressing on it and moving moves the window.
  g = geometry(win);
  quietSh("xdotool mousemove --window " + win + " 650 20 mousedown 1 sleep 0.3 mousemove_relative -- 100 80 sleep 0.3 "
     "mousemove_relative -- 20 20 sleep 0.3 mouseup 1");
  EXPECT_TRUE(waitFor([&] { return geometry(win).x == g.x + 120 && geometry(win).y == g.y + 100; }))
      << g.x << "," << g.y << " -> " << geometry(win).x << "," << geometry(win).y;

  // Closing takes the window off the screen (minimised: no panel shows a
  // tray here); the program keeps running.
  quietSh("wmctrl -i -c " + win);
  EXPECT_TRUE(waitFor([&] { return !geometry(win).viewable; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(p.alive());
  EXPECT_FALSE(geometry(win).viewable);
  EXPECT_EQ(p.terminate(), 0);
}

// The mixer as a user builds it from the toolbar, with a tone on every input,
// in both themes: 1, 8 and 64 channels, 2 and 16 buses. The shots are for
// looking at; the test checks that the window grew with the strips and that
// the theme button switches the palette.
TEST_F(Window, MixerScreenshotsInBothThemes) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server (scripts/testenv.sh)";
  // A 0.3 sine into "Null Output B", heard by every new channel through the default source.
  Tone tone("sov_null_b");
  Program p(home_);
  const std::string win = p.window();
  ASSERT_FALSE(win.empty()) << "no window";
  ASSERT_TRUE(acceptAgreement(win));

  auto shots = [&](const std::string& name) {
    std::this_thread::sleep_for(1500ms);  // window fit and meters settle
    const auto g = geometry(win);
    screenshot(win, "window-dark-" + name);
    clickAt(win, g.w - 290, g.h - 14);  // the theme button
    EXPECT_TRUE(waitFor([&] { return pixel(win, 5, 20) == kLightToolbar; })) << name;
    screenshot(win, "window-light-" + name);
    clickAt(win, g.w - 290, g.h - 14);
    EXPECT_TRUE(waitFor([&] { return pixel(win, 5, 20) == kDarkToolbar; })) << name;
  };
  // The two add buttons end the toolbar: "+ OUTPUT" within 14 px of its
  // right edge, "+ INPUT" about 139 px from it. The window grows with the
  // strips, so each click looks at its width first.
  auto add = [&](int fromRight, int n) {
    for (int i = 0; i < n; ++i) {
      clickAt(win, geometry(win).w - fromRight, 20);
      std::this_thread::sleep_for(200ms);
    }
  };
  const int startW = geometry(win).w;
  add(14, 1);  // bus 2
  add(139, 1);
  shots("1ch-2bus");
  add(139, 7);
  shots("8ch-2bus");
  EXPECT_GT(geometry(win).w, startW) << "the window did not grow with the strips";
  add(14, 14);
  shots("8ch-16bus");
  add(139, 56);
  shots("64ch-16bus");
  EXPECT_EQ(p.terminate(), 0);
}

TEST_F(Window, ShellStartFailureSaysErrorAndExitsWithOne) {
  const std::string out = quietSh("env DISPLAY=:9999 XDG_DATA_HOME=" + home_.string() + " " + kProgram +
                             " 2>&1 >/dev/null; echo \"status $?\"");
  EXPECT_EQ(out, "Error: cannot open display: :9999\nstatus 1\n");
}

}  // namespace
