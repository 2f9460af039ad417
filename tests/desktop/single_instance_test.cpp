// One mixer per user session: on one session bus a later start of the real
// program hands its request (the window to the front, "Open Mixer", "Mini
// Mixer", "Quit") to the running mixer and ends without a mixer of its own; a
// relaunch after an update takes over instead, and gives the session back
// when it ends first.
#include <signal.h>

#include <gtest/gtest.h>

#include "private_bus.h"
#include "program.h"
#include "program_test.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kReady = "SOV ready";

class SingleInstance : public ProgramTest {
 protected:
  std::vector<std::string> env() const { return {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()}; }
  // The process that owns the program's name on the bus, 0 for none.
  int owner() const { return bus_.ownerPid("io.quorin.sorvanex"); }
  PrivateBus bus_;
};

bool iconic(const std::string& win) { return prop(win, "WM_STATE").find("Iconic") != std::string::npos; }
bool onTop(const std::string& win) { return prop(win, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos; }
// The window shows the mini mixer: its size, kept above other windows.
bool miniMixer(const std::string& win) {
  const auto g = geometry(win);
  return g.w == 420 && g.h == 360 && onTop(win);
}
bool fullMixer(const std::string& win) {
  const auto g = geometry(win);
  return g.w >= 520 && g.h >= 560 && !onTop(win);
}

TEST_F(SingleInstance, LaterStartBringsTheRunningWindowBackAndEnds) {
  // A first start from the desktop entry's "Mini Mixer" opens in the mini mixer.
  Program first(home_ / "first", env(), {"--mini"});
  const std::string win = first.window();
  ASSERT_FALSE(win.empty());
  EXPECT_TRUE(waitFor([&] { return miniMixer(win); }, 60s)) << geometry(win).w << "x" << geometry(win).h;
  EXPECT_EQ(owner(), first.pid());
  struct Case {
    const char* name;  // also its folder
    std::vector<std::string> args;
    bool (*view)(const std::string& win);
  };
  // A plain start (as a click on the tray icon: the mini mixer gives way to
  // the mixer), and the desktop entry's "Mini Mixer" and "Open Mixer".
  const Case cases[] = {{"plain", {}, fullMixer}, {"mini", {"--mini"}, miniMixer}, {"open", {"--open"}, fullMixer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closed where no panel shows the tray: minimised.
    quietSh("wmctrl -i -c " + win);
    ASSERT_TRUE(waitFor([&] { return iconic(win); }))
        << "WM_STATE " << prop(win, "WM_STATE") << ", _NET_WM_STATE " << prop(win, "_NET_WM_STATE") << "\n"
        << first.output();
    Program later(home_ / c.name, env(), c.args);
    EXPECT_EQ(later.exitStatus(30s), 0);
    EXPECT_EQ(later.output().find(kReady), std::string::npos) << "a second mixer started";
    EXPECT_TRUE(waitFor([&] { return !iconic(win) && geometry(win).viewable && c.view(win); }))
        << prop(win, "WM_STATE") << geometry(win).w << "x" << geometry(win).h;
  }
  EXPECT_TRUE(first.alive());
  EXPECT_EQ(owner(), first.pid());
}

TEST_F(SingleInstance, QuitEndsTheRunningMixerAndStartsNone) {
  {
    Program none(home_ / "none", env(), {"--quit"});
    EXPECT_EQ(none.exitStatus(30s), 0);
    EXPECT_EQ(none.output(), "");
  }
  Program first(home_ / "first", env());
  ASSERT_TRUE(waitFor([&] { return first.output().find(kReady) != std::string::npos; }, 60s)) << first.output();
  Program quit(home_ / "quit", env(), {"--quit"});
  EXPECT_EQ(quit.exitStatus(30s), 0);
  // Nothing to switch back: the quit question is not asked and the mixer ends.
  EXPECT_EQ(first.exitStatus(30s), 0);
}

// A relaunch takes the name over and the copy it replaced keeps running
// until told to end. Whichever of the two ends first, the other is the
// session's mixer: a new one ending first (an update rolled back) gives the
// name back to the copy it replaced, so a later start is handed to that one.
TEST_F(SingleInstance, RelaunchTakesOverFromTheRunningMixer) {
  for (const bool freshEnds : {false, true}) {
    SCOPED_TRACE(freshEnds ? "the new copy crashes" : "the replaced copy ends");
    const fs::path home = home_ / (freshEnds ? "fresh-ends" : "old-ends");
    Program old(home / "old", env());
    ASSERT_TRUE(waitFor([&] { return owner() == old.pid(); }, 30s));
    Program fresh(home / "fresh", env(), {"--replace"});
    ASSERT_TRUE(waitFor([&] { return fresh.output().find(kReady) != std::string::npos; }, 60s)) << fresh.output();
    EXPECT_EQ(owner(), fresh.pid());
    // The old one ends by itself in an update; here it has not been told to.
    EXPECT_TRUE(old.alive());
    Program& stays = freshEnds ? old : fresh;
    if (freshEnds) {
      ::kill(fresh.pid(), SIGSEGV);
      EXPECT_EQ(fresh.exitStatus(30s), 128 + SIGSEGV);
    } else {
      EXPECT_EQ(old.terminate(), 0);
    }
    EXPECT_TRUE(stays.alive());
    EXPECT_TRUE(waitFor([&] { return owner() == stays.pid(); }, 30s)) << "owner " << owner();
    Program later(home / "later", env(), {"--open"});
    EXPECT_EQ(later.exitStatus(30s), 0);
    EXPECT_EQ(later.output().find(kReady), std::string::npos) << "a second mixer started";
    EXPECT_TRUE(stays.alive());
  }
}

}  // namespace
