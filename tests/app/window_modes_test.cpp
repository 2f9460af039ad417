/*
 * Checks how DesktopApp shows, sizes and hides its window through a TestShell. The fixture points
 * XDG_CONFIG_HOME at a per-process temporary folder holding a SorvaneX folder, where settings()
 * may place settings.json before the application starts. start() gives the application its shell
 * context; without that call the window operations do nothing. The tests read back the shell's
 * window state and the events it recorded, such as ui:mode with its mini flag.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"

namespace {

namespace fs = std::filesystem;
using app::TestShell;
using nlohmann::json;

// A private configuration folder with the given settings.json (none when empty).
class WindowModes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sorv-winmodes-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "SorvaneX");
    // The overwrite flag 1 replaces any XDG_CONFIG_HOME inherited from the environment.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // kFolder makes settings.json a folder.
  static constexpr const char* kFolder = "<folder>";
  void settings(const std::string& text) {
    if (text == kFolder)
      fs::create_directory(dir_ / "SorvaneX" / "settings.json");
    else if (!text.empty())
      std::ofstream(dir_ / "SorvaneX" / "settings.json") << text;
  }
  // The application with its shell context stored, as after start-up.
  void start() { a_.OnStartup(&shell_); }

  fs::path dir_;
  TestShell shell_;
  app::DesktopApp a_;
};

TEST_F(WindowModes, ShowMixerUsesTheSavedGeometryOnlyWhenItIsLargeEnough) {
  struct Case {
    std::string settings;
    app::WindowSize size;
    bool centred;
    app::WindowPos pos;
  } cases[] = {
      {"", {920, 660}, true, {}},
      {"not json", {920, 660}, true, {}},
      {R"({"winW":519,"winH":900})", {920, 660}, true, {}},
      {R"({"winW":1200,"winH":800,"winPos":false,"winX":5,"winY":6})", {1200, 800}, true, {}},
      {R"({"winW":1200,"winH":800,"winPos":true,"winX":5,"winY":6})", {1200, 800}, false, {5, 6}},
      {R"({"winW":"big","winH":1e300,"winPos":"yes"})", {920, 660}, true, {}},
      {R"({"winW":5000000000,"winH":800,"winPos":true,"winX":-5000000000,"winY":6})", {920, 660}, false, {0, 6}},
      {kFolder, {920, 660}, true, {}},
  };
  // SetUp is called again for each case to clear the folder, and a fresh shell and application
  // read that case's settings at start-up. Traced: a width of 519 is below the 520 minimum, so the
  // default 920 x 660 is used. A width of 5000000000 also gives the default size, yet the position
  // is kept with x raised to 0. Settings that are not JSON, have wrong types or are a folder give
  // the centred defaults.
  for (const auto& c : cases) {
    SetUp();
    settings(c.settings);
    TestShell shell;
    app::DesktopApp a;
    a.OnStartup(&shell);
    a.ShowMiniMixer();
    // Showing the mini mixer first makes ShowMixer leave mini mode: the window is no longer on
    // top, and the last event reports mini false.
    a.ShowMixer();
    auto w = shell.window();
    EXPECT_EQ(w.size, c.size) << c.settings;
    EXPECT_EQ(w.minSize, (app::WindowSize{520, 560})) << c.settings;
    EXPECT_EQ(w.centred, c.centred) << c.settings;
    if (!c.centred) {
      EXPECT_EQ(w.pos, c.pos) << c.settings;
    }
    EXPECT_FALSE(w.onTop);
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(a.IsMiniMode());
    EXPECT_EQ(shell.events().back(), std::make_pair(std::string("ui:mode"), json{{"mini", false}}));
  }
}

// Fitting the window to the mixer leaves a maximised or full-screen window
// as the window manager made it.
TEST_F(WindowModes, ResizeLeavesMaximisedAndFullScreenWindowsAlone) {
  start();
  const struct {
    const char* name;
    bool maximised, fullScreen, resized;
  } cases[] = {{"normal", false, false, true}, {"maximised", true, false, false}, {"full screen", false, true, false}};
  const app::WindowSize before{800, 500};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 1 x 1 minimum keeps the minimum size from changing the window by itself, so any change
    // comes from ResizeWindow.
    shell_.SetMinSize({1, 1});
    shell_.SetSize(before);
    shell_.setWindowState(c.maximised, c.fullScreen);
    a_.ResizeWindow(1000, 700, 780, 480, false, 0);
    EXPECT_EQ(shell_.window().size != before, c.resized) << shell_.window().size.w << "x" << shell_.window().size.h;
  }
}

// The mini mixer is 420 x 360 with the same minimum, and it stays at the position the window
// already had.
TEST_F(WindowModes, MiniMixerIsSmallOnTopAndKeepsItsPlace) {
  start();
  shell_.SetPosition({300, 200});
  a_.ShowMiniMixer();
  auto w = shell_.window();
  EXPECT_EQ(w.size, (app::WindowSize{420, 360}));
  EXPECT_EQ(w.minSize, (app::WindowSize{420, 360}));
  EXPECT_TRUE(w.onTop);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.pos, (app::WindowPos{300, 200}));
  EXPECT_TRUE(a_.IsMiniMode());
  EXPECT_EQ(shell_.events().back(), std::make_pair(std::string("ui:mode"), json{{"mini", true}}));
}

TEST_F(WindowModes, HidingKeepsTheModeAndTheTrayLeavesMiniMode) {
  start();
  a_.ShowMiniMixer();
  a_.HideWindow();
  EXPECT_FALSE(shell_.window().visible);
  EXPECT_TRUE(a_.IsMiniMode());
  // Leaving mini mode from the tray brings back the 920 x 660 default, as no settings file exists.
  a_.showMixerFromTray();
  EXPECT_FALSE(a_.IsMiniMode());
  EXPECT_EQ(shell_.window().size, (app::WindowSize{920, 660}));
  EXPECT_TRUE(shell_.window().visible);

  // Without mini mode the tray only shows the window where it is, no event.
  shell_.SetSize({1000, 700});
  a_.HideWindow();
  const auto before = shell_.events().size();
  a_.showMixerFromTray();
  EXPECT_TRUE(shell_.window().visible);
  EXPECT_EQ(shell_.window().size, (app::WindowSize{1000, 700}));
  EXPECT_EQ(shell_.events().size(), before);
}

// start() is never called here, so no shell context is stored.
TEST_F(WindowModes, WithoutShellContextNothingHappens) {
  a_.ShowMixer();
  a_.ShowMiniMixer();
  a_.HideWindow();
  a_.showMixerFromTray();
  EXPECT_FALSE(a_.IsMiniMode());
  EXPECT_TRUE(shell_.events().empty());
}

}  // namespace
