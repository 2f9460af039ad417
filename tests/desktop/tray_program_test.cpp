// The program's tray on a private session bus: with a panel (watcher) the
// close button hides the window and the tray brings it back or quits; with
// no panel the close button minimises, so the window is never out of reach.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "private_bus.h"
#include "program.h"
#include "program_test.h"
#include "support/paths.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kWatcher = testsupport::sourceDir() + "/tests/desktop/sni_watcher.py";

std::string wmState(const std::string& win) { return prop(win, "WM_STATE"); }

class TrayProgram : public ProgramTest {
 protected:
  std::vector<std::string> env() const { return {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()}; }
  PrivateBus bus_;
};

TEST_F(TrayProgram, WithoutPanelCloseMinimises) {
  Program p(home_ / "prog", env());
  const std::string win = p.window();
  ASSERT_FALSE(win.empty());
  quietSh("wmctrl -i -c " + win);
  EXPECT_TRUE(waitFor([&] { return wmState(win).find("Iconic") != std::string::npos; })) << wmState(win);
  EXPECT_TRUE(p.alive());
  EXPECT_EQ(p.terminate(), 0);
}

TEST_F(TrayProgram, PanelBringsTheWindowBackAndQuits) {
  const fs::path log = home_ / "watcher.log";
  Child watcher({"/usr/bin/python3", kWatcher}, env(), log.string());
  ASSERT_TRUE(waitFor([&] { return bus_.hasOwner("org.kde.StatusNotifierWatcher"); }));
  // The language the page chose last time, with a line end.
  fs::create_directories(home_ / "prog" / "config" / "SorvaneX");
  std::ofstream(home_ / "prog" / "config" / "SorvaneX" / "lang.txt") << "de\n";
  Program p(home_ / "prog", env());
  const std::string win = p.window();
  ASSERT_FALSE(win.empty());
  std::string item;
  ASSERT_TRUE(waitFor([&] {
    std::istringstream in(quietSh("cat " + log.string()));
    std::string word;
    while (in >> word)
      if (word == "registered") in >> item;
    return !item.empty();
  }));
  auto call = [&](const std::string& path, const std::string& method) {
    return quietSh("gdbus call --address " + bus_.address() + " --dest " + item + " --object-path " + path +
              " --method " + method);
  };

  const std::string menu = call("/MenuBar", "com.canonical.dbusmenu.GetLayout 0 -- -1 []");
  EXPECT_NE(menu.find("'label': <'Mixer öffnen'>"), std::string::npos) << menu;
  EXPECT_NE(menu.find("'label': <'Sorvane X beenden'>"), std::string::npos) << menu;

  // Closing hides: withdrawn, not minimised.
  quietSh("wmctrl -i -c " + win);
  EXPECT_TRUE(waitFor([&] { return !geometry(win).viewable; }));
  EXPECT_EQ(wmState(win).find("Iconic"), std::string::npos) << wmState(win);
  // A left click on the icon shows it again.
  call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate 0 0");
  EXPECT_TRUE(waitFor([&] { return geometry(win).viewable; }));
  // The quit item ends the program.
  call("/MenuBar", "com.canonical.dbusmenu.Event 3 clicked '<0>' 0");
  EXPECT_TRUE(waitFor([&] { return !p.alive(); }));
}

}  // namespace
