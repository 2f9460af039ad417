// Keep-awake over D-Bus with python3-dbusmock standing for the desktop
// portal, the session's screen saver and logind, each on private buses:
// which layer holds, exactly one inhibitor per layer while wanted, none after.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "app/desktop/keep_awake.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"
#include "base/fake_clock.h"
#include "platform/desktop/dbus_inhibit.h"
#include "private_bus.h"
#include "support/pulse_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::PrivateBus;
using testsupport::quietSh;
using testsupport::waitFor;

// Bus name the portal mock takes; kRequest is the request object path its Inhibit answers with, so
// releasing the portal inhibitor shows as a Close call there.
constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kRequest[] = "/org/freedesktop/portal/desktop/request/1_1/sov";
constexpr char kSaver[] = "org.freedesktop.ScreenSaver";

// Counts occurrences of word in text, overlapping ones included because each search resumes one
// past the last match: count("aaa", "aa") is 2. The quotes in the words passed keep 'Inhibit' from
// matching inside 'UnInhibit'.
int count(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

class Services {
 public:
  Services(bool portal, bool saver, bool logind) {
    // Set process-wide, so the inhibitor and app built after this reach the private buses rather
    // than the real ones.
    setenv("DBUS_SESSION_BUS_ADDRESS", session_.address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system_.address().c_str(), 1);
    const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
                                          "DBUS_SYSTEM_BUS_ADDRESS=" + system_.address()};
    auto mock = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"/usr/bin/python3", "-m", "dbusmock"});
      mocks_.push_back(std::make_unique<Child>(args, env, "/dev/null"));
    };
    // Each mock is waited on until it owns its bus name, so the code under test never looks before
    // a service it should find is there.
    if (logind) {
      mock({"--template", "logind"});
      EXPECT_TRUE(waitFor([&] { return system_.hasOwner("org.freedesktop.login1"); }));
    }
    if (portal) {
      mock({"--session", kPortal, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit"});
      EXPECT_TRUE(waitFor([&] { return session_.hasOwner(kPortal); }));
      // Inhibit always answers the fixed kRequest path, and the Request object added there has a
      // Close method, which is how a release gets recorded.
      mockCall(kPortal, "/org/freedesktop/portal/desktop",
               std::string("AddMethod org.freedesktop.portal.Inhibit Inhibit 'sua{sv}' o 'ret = dbus.ObjectPath(\"") +
                   kRequest + "\")'");
      mockCall(kPortal, "/org/freedesktop/portal/desktop",
               std::string("AddObject ") + kRequest + " org.freedesktop.portal.Request '{}' \"[('Close', '', '', '')]\"");
    }
    if (saver) {
      mock({"--session", kSaver, "/org/freedesktop/ScreenSaver", kSaver});
      EXPECT_TRUE(waitFor([&] { return session_.hasOwner(kSaver); }));
      mockCall(kSaver, "/org/freedesktop/ScreenSaver",
               "AddMethod org.freedesktop.ScreenSaver Inhibit ss u 'ret = dbus.UInt32(7)'");
      mockCall(kSaver, "/org/freedesktop/ScreenSaver", "AddMethod org.freedesktop.ScreenSaver UnInhibit u '' ''");
    }
  }

  // Inhibitors each service holds now.
  int portalHeld() {
    // Inhibit calls on the portal minus Close calls on its request object: 1 while held, 0 once
    // released.
    return count(calls(kPortal, "/org/freedesktop/portal/desktop"), "'Inhibit'") -
           count(calls(kPortal, kRequest), "'Close'");
  }
  int saverHeld() {
    const std::string c = calls(kSaver, "/org/freedesktop/ScreenSaver");
    return count(c, "'Inhibit'") - count(c, "'UnInhibit'");
  }
  // logind's inhibitors, each as its "what".
  std::string logindHeld() {
    // Lists logind's current inhibitors from the system bus as text, so a test can count the idle
    // and sleep entries in it.
    return quietSh("gdbus call --address " + system_.address() +
              " --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 --method "
              "org.freedesktop.login1.Manager.ListInhibitors");
  }

 private:
  std::string calls(const char* dest, const std::string& path) {
    return quietSh("gdbus call --address " + session_.address() + " --dest " + dest + " --object-path " + path +
              " --method org.freedesktop.DBus.Mock.GetCalls");
  }
  void mockCall(const char* dest, const std::string& path, const std::string& method) {
    // An empty answer from gdbus counts as a failed mock setup call.
    EXPECT_NE(quietSh("gdbus call --address " + session_.address() + " --dest " + dest + " --object-path " + path +
                 " --method org.freedesktop.DBus.Mock." + method),
              "")
        << method;
  }

  PrivateBus session_, system_;
  // Declared after the buses, so the mocks are destroyed before them.
  std::vector<std::unique_ptr<Child>> mocks_;
};

class KeepAwakeDbus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (quietSh("/usr/bin/python3 -c 'import dbusmock' && echo yes") != "yes\n")
      GTEST_SKIP() << "needs python3-dbusmock";
    // One directory per process id, cleared first, so runs at the same time do not meet and
    // nothing stale from an earlier run with that id remains.
    dir_ = fs::temp_directory_path() / ("sorv-awake-dbus-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(KeepAwakeDbus, OneInhibitorPerLayerWhileWanted) {
  struct Case {
    bool portal, saver, logind;
    const char* via;  // empty: nothing holds
  } cases[] = {
      {true, true, true, "portal"},
      {false, true, true, "screensaver+logind"},
      {false, false, true, "logind"},
      {false, false, false, ""},
  };
  // Each case brings up a fresh set of services: with the portal present it alone holds; without
  // it, the screen saver and logind hold together.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("via ") + c.via);
    Services s(c.portal, c.saver, c.logind);
    desktop::DbusInhibitor inhibitor;
    base::FakeClock clock;
    app::KeepAwake k(inhibitor, [&] { return dir_ / "network.json"; }, clock);
    const app::AwakeState on = k.SetManual(true);
    EXPECT_EQ(on.active, *c.via != 0);
    EXPECT_EQ(on.via, c.via);
    // Applying twice must not take a second inhibitor, which the counts of exactly 1 below would
    // catch.
    k.Apply();
    k.Apply();
    if (c.portal) {
      EXPECT_EQ(s.portalHeld(), 1);
    }
    if (c.saver) {
      EXPECT_EQ(s.saverHeld(), c.portal ? 0 : 1);
    }
    if (c.logind) {
      const std::string held = s.logindHeld();
      // Each ListInhibitors entry starts with its what field, so "('idle'" counts idle locks only.
      EXPECT_EQ(count(held, "('idle'"), c.portal ? 0 : 1) << held;
      EXPECT_EQ(count(held, "'sleep'"), 0) << "the user's own suspend still works: " << held;
    }
    EXPECT_FALSE(k.SetManual(false).active);
    if (c.portal) {
      EXPECT_EQ(s.portalHeld(), 0);
    }
    if (c.saver) {
      EXPECT_EQ(s.saverHeld(), 0);
    }
    if (c.logind) {
      // logind's list is polled until the idle lock goes, rather than checked once.
      EXPECT_TRUE(waitFor([&] { return count(s.logindHeld(), "('idle'") == 0; }));
    }
  }
}

// The whole app rather than KeepAwake alone: with no portal it reports screensaver+logind, and
// OnShutdown by itself must release both.
TEST_F(KeepAwakeDbus, ReleasedAtShutdown) {
  SORV_NEED_SOUND_SERVER();
  Services s(false, true, true);
  app::TestShell shell;
  app::DesktopApp a;
  a.OnStartup(&shell);
  ASSERT_NE(a.audioEngine(), nullptr);
  EXPECT_EQ(a.SetAwakeManual(true).via, "screensaver+logind");
  EXPECT_EQ(s.saverHeld(), 1);
  a.OnShutdown(&shell);
  EXPECT_EQ(s.saverHeld(), 0);
  EXPECT_TRUE(waitFor([&] { return count(s.logindHeld(), "('idle'") == 0; }));
}

}  // namespace
