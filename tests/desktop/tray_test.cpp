// The tray on a private session bus with a StatusNotifierWatcher written for
// the test: registration (again after the watcher restarts), what a panel
// reads with gdbus, relabelling in the interface language, and the menu's
// and icon's actions.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>

#include "app/app.h"
#include "app/desktop/tray_texts.h"
#include "platform/desktop/sni_tray.h"
#include "private_bus.h"
#include "support/desktop_app.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::PrivateBus;
using testsupport::quietSh;
using testsupport::waitFor;

// The watcher script plays the panel's side: it owns the StatusNotifierWatcher name and writes a
// "registered" line naming each item's bus name to its log.
const std::string kSniWatcher = testsupport::sourceDir() + "/tests/desktop/sni_watcher.py";

// A file that is missing or unreadable yields an empty string, so callers polling a log that is
// not written yet simply see nothing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default main context run on a thread of its own, as the shell's loop.
class MainLoop {
 public:
  // loop_ is declared before thread_, so the loop exists before the thread starts running it;
  // swapping the two members would hand the thread an uninitialised pointer.
  MainLoop() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  // Quit, then join, then unref: the loop is freed only after the thread has left g_main_loop_run.
  ~MainLoop() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

// SetUp points the session bus at the private bus and XDG_CONFIG_HOME at dir_, which is why the
// test finds the stored language under dir_/SorvaneX/lang.txt.
class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs python3-dbus";
    dir_ = fs::temp_directory_path() / ("sorv-tray-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns once the watcher owns its name, so a tray started afterwards can find it; the test
  // resets the pointer to take the panel away.
  std::unique_ptr<Child> startWatcher(const std::string& log) {
    auto w = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", kSniWatcher},
                                     std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()}, log);
    EXPECT_TRUE(waitFor([&] { return bus_.hasOwner("org.kde.StatusNotifierWatcher"); }));
    return w;
  }
  // The item's bus name, from the watcher's n-th registration line.
  std::string registered(const fs::path& log, std::size_t n = 1) {
    std::string name;
    waitFor([&] {
      std::istringstream in(slurp(log));
      std::string word, item;
      std::size_t seen = 0;
      while (in >> word)
        if (word == "registered" && in >> item && ++seen == n) name = item;
      return !name.empty();
    });
    return name;
  }
  // The pieces are joined with spaces into one shell line, so args and method are split by the
  // shell into gdbus arguments.
  std::string gdbus(const std::string& dest, const std::string& path, const std::string& method,
                    const std::string& args) {
    return quietSh("gdbus call --address " + bus_.address() + " --dest " + dest + " --object-path " + path +
               " --method " + method + " " + args);
  }

  PrivateBus bus_;
  fs::path dir_;
};

TEST_F(Tray, PanelReadsItemAndMenuAndFollowsTheLanguage) {
  MainLoop loop;
  // Atomics because the tray's callbacks run on the MainLoop thread while the test thread reads
  // the counts.
  std::atomic<int> activated{0}, opened{0}, quit{0};
  desktop::SniTray tray({[&] { ++activated; }, [&] { ++opened; }, [&] { ++quit; }}, *app::trayTexts("en"));
  const fs::path log = dir_ / "watcher.log";
  auto watcher = startWatcher(log);
  // Started only after the watcher is up, so the first registration is logged in the first log.
  tray.Start();
  const std::string item = registered(log);
  ASSERT_FALSE(item.empty()) << "the item registered with the watcher";
  EXPECT_TRUE(waitFor([&] { return tray.WatcherPresent(); }));

  const std::string props = "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ";
  EXPECT_EQ(gdbus(item, "/StatusNotifierItem", props + "Title", ""), "(<'Sorvane X'>,)\n");
  EXPECT_NE(gdbus(item, "/StatusNotifierItem", props + "ToolTip", "").find("'Sorvane X'"), std::string::npos);
  EXPECT_EQ(gdbus(item, "/StatusNotifierItem", props + "Menu", ""), "(<objectpath '/MenuBar'>,)\n");
  const std::string icon = gdbus(item, "/StatusNotifierItem", props + "IconPixmap", "");
  // rfind at position 0 is a prefix test: a list of 16 by 16 pixmaps.
  EXPECT_EQ(icon.rfind("(<[(16, 16, [byte ", 0), 0u) << icon.substr(0, 80);

  const std::string layout = "com.canonical.dbusmenu.GetLayout 0 -- -1 []";
  auto menu = gdbus(item, "/MenuBar", layout, "");
  EXPECT_NE(menu.find("'label': <'Open Mixer'>"), std::string::npos) << menu;
  EXPECT_NE(menu.find("'type': <'separator'>"), std::string::npos) << menu;
  EXPECT_NE(menu.find("'label': <'Quit Sorvane X'>"), std::string::npos) << menu;

  // The page's language: stored in lang.txt and shown in the menu; an
  // unknown code changes nothing.
  app::DesktopApp a;
  a.setTray(&tray);
  // An unknown code must leave no lang.txt behind.
  a.followUILanguage("xx");
  EXPECT_FALSE(fs::exists(dir_ / "SorvaneX" / "lang.txt"));
  a.followUILanguage("ko");
  EXPECT_EQ(slurp(dir_ / "SorvaneX" / "lang.txt"), "ko");
  EXPECT_TRUE(waitFor([&] {
    menu = gdbus(item, "/MenuBar", layout, "");
    return menu.find("'label': <'믹서 열기'>") != std::string::npos &&
           menu.find("'label': <'Sorvane X 종료'>") != std::string::npos;
  })) << menu;

  // Clicks: the icon's left click, the open item, the quit item.
  gdbus(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate 10 10", "");
  // Exactly one count each afterwards means the click on item 2 set off none of the three
  // callbacks.
  gdbus(item, "/MenuBar", "com.canonical.dbusmenu.Event 1 clicked '<0>' 0", "");
  gdbus(item, "/MenuBar", "com.canonical.dbusmenu.Event 2 clicked '<0>' 0", "");
  gdbus(item, "/MenuBar", "com.canonical.dbusmenu.Event 3 clicked '<0>' 0", "");
  EXPECT_TRUE(waitFor([&] { return activated == 1 && opened == 1 && quit == 1; }))
      << activated << opened << quit;

  // A panel that restarts gets the item again.
  watcher.reset();
  // Waiting for the tray to notice the watcher is gone makes the next registration a new one.
  EXPECT_TRUE(waitFor([&] { return !tray.WatcherPresent(); }));
  const fs::path log2 = dir_ / "watcher2.log";
  watcher = startWatcher(log2);
  // The same bus name as before: the item re-registers on its existing connection.
  EXPECT_EQ(registered(log2), item);
  EXPECT_TRUE(waitFor([&] { return tray.WatcherPresent(); }));

  // Removal takes the item off the bus.
  tray.Remove();
  EXPECT_TRUE(waitFor([&] { return !bus_.hasOwner(item); }));
}

TEST(TrayLang, StoredLanguage) {
  const fs::path dir = fs::temp_directory_path() / ("sorv-lang-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path f = dir / "lang.txt";
  struct Case {
    const char* content;  // nullptr: no file
    const char* lang;
  } cases[] = {{nullptr, "en"}, {"de\n", "de"}, {"  ja ", "ja"}, {"pt-BR", "en"}, {"xx", "en"}, {"", "en"}};
  for (const auto& c : cases) {
    fs::remove(f);
    if (c.content) std::ofstream(f) << c.content;
    EXPECT_EQ(app::loadTrayLang(f), c.lang) << (c.content ? c.content : "(none)");
  }
  fs::remove(f);
  // A folder in the file's place cannot be read and also gives en.
  fs::create_directories(f);  // a folder where the file should be
  EXPECT_EQ(app::loadTrayLang(f), "en");
  fs::remove_all(dir);
  // Every language of the page has all three texts.
  for (const char* code : {"en", "de", "es", "fr", "it", "pt", "ja", "ko", "zh", "fi", "sv", "pl", "cs", "da", "nl", "ro"}) {
    const app::TrayText* t = app::trayTexts(code);
    ASSERT_NE(t, nullptr) << code;
    // Each language needs the open, mini and quit texts, and the quit text must name the program.
    EXPECT_FALSE(t->open.empty() || t->mini.empty() || t->quit.empty()) << code;
    EXPECT_NE(t->quit.find("Sorvane X"), std::string_view::npos) << code;
  }
}

}  // namespace
