// One mixer per user session: on one session bus a later start of the real
// program hands its request (the window to the front, "Open Mixer", "Quit")
// to the running mixer and ends without a mixer of its own; a relaunch after
// an update takes over instead.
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
  int owner() const {
    const std::string out = quietSh("gdbus call --address " + bus_.address() +
                                    " --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                                    "org.freedesktop.DBus.GetConnectionUnixProcessID io.quorin.sorvanex");
    const int pid = field(out, "uint32 ");
    return pid < 0 ? 0 : pid;
  }
  PrivateBus bus_;
};

bool iconic(const std::string& win) { return prop(win, "WM_STATE").find("Iconic") != std::string::npos; }

TEST_F(SingleInstance, LaterStartBringsTheRunningWindowBackAndEnds) {
  Program first(home_ / "first", env());
  const std::string win = first.window();
  ASSERT_FALSE(win.empty());
  EXPECT_EQ(owner(), first.pid());
  struct Case {
    const char* name;  // also its folder
    std::vector<std::string> args;
  };
  // A plain start, and the desktop entry's "Open Mixer".
  const Case cases[] = {{"plain", {}}, {"open", {"--open"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closed where no panel shows the tray: minimised.
    quietSh("wmctrl -i -c " + win);
    ASSERT_TRUE(waitFor([&] { return iconic(win); }));
    Program later(home_ / c.name, env(), c.args);
    EXPECT_EQ(later.exitStatus(30s), 0);
    EXPECT_EQ(later.output().find(kReady), std::string::npos) << "a second mixer started";
    EXPECT_TRUE(waitFor([&] { return !iconic(win) && geometry(win).viewable; })) << prop(win, "WM_STATE");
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

TEST_F(SingleInstance, RelaunchTakesOverFromTheRunningMixer) {
  Program old(home_ / "old", env());
  ASSERT_TRUE(waitFor([&] { return owner() == old.pid(); }, 30s));
  Program fresh(home_ / "fresh", env(), {"--replace"});
  ASSERT_TRUE(waitFor([&] { return fresh.output().find(kReady) != std::string::npos; }, 60s)) << fresh.output();
  EXPECT_EQ(owner(), fresh.pid());
  // The old one ends by itself in an update; here it has not been told to.
  EXPECT_TRUE(old.alive());
  EXPECT_EQ(old.terminate(), 0);
  EXPECT_TRUE(fresh.alive());
}

}  // namespace
