// The developer self-tests of the real program, asked for by environment
// variables, against the test plug-ins and the test sound server: the lines
// each writes, all three running at once.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "private_bus.h"
#include "program.h"
#include "support/minisign_keys.h"
#include "support/paths.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPlugins = testsupport::binaryDir() + "/tests/clap/plugins";

class SelfTestsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
      GTEST_SKIP() << "needs the test display and sound server (scripts/testenv.sh)";
    }
    home_ = fs::temp_directory_path() / ("sorv-selftests-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // A plug-in folder holding copies of these modules (only modules inside a
  // search folder are loaded).
  std::string pluginFolder(const std::string& name, const std::vector<std::string>& modules) {
    const fs::path f = home_ / "clap" / name;
    fs::create_directories(f);
    for (const auto& m : modules) fs::copy_file(kPlugins / m, f / m);
    return f.string();
  }
  // The program's lines that begin with prefix, once `count` are there.
  std::vector<std::string> lines(const std::string& prefix, size_t count, std::chrono::seconds limit = 30s) {
    std::vector<std::string> got;
    waitFor([&] {
      got.clear();
      std::istringstream in(readFile(home_ / "prog" / "stdout.txt"));
      for (std::string l; std::getline(in, l);)
        if (l.starts_with(prefix)) got.push_back(l);
      return got.size() >= count;
    }, limit);
    return got;
  }
  std::vector<std::string> env(const std::vector<std::string>& more) const {
    std::vector<std::string> e = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }

  fs::path home_;
  PrivateBus bus_;
};

TEST_F(SelfTestsProgram, AllThreeRunAtOnce) {
  // The gain plug-in is scanned first; the Airwindows stand-in after it.
  const std::string path = pluginFolder("a", {"test_plugins.clap"}) + ":" + pluginFolder("b", {"consolidated.clap"});
  Program p(home_ / "prog", env({"CLAP_PATH=" + path, "SOV_AUTOGUI=sorv TESTS", "SOV_AUTOSTATE=1", "SOV_AUTOSCK=1"}));

  EXPECT_EQ(lines("[autogui]", 2), (std::vector<std::string>{"[autogui] loading (device-free) Test Gain",
                                                             "[autogui] opening GUI"}));
  // xdotool's pattern is matched byte-wise: the dash is compared whole below.
  std::string editor;
  waitFor([&] {
    editor = quietSh("for w in $(xdotool search --onlyvisible --name 'GUI-Test'); do xdotool getwindowname $w; done");
    return !editor.empty();
  }, 10s);
  EXPECT_EQ(editor, "Airwindows — GUI-Test\n") << "no editor window";

  const auto state = lines("[autostate]", 3);
  ASSERT_EQ(state.size(), 3u);
  EXPECT_TRUE(std::regex_match(state[0], std::regex(R"(\[autostate\] state bytes: [1-9][0-9]*)"))) << state[0];
  EXPECT_EQ(state[1], "[autostate] reload ok: true");
  EXPECT_EQ(state[2], "[autostate] roundtrip stable: true");

  const auto sck = lines("[autosck]", 11);
  ASSERT_EQ(sck.size(), 11u);
  EXPECT_TRUE(std::regex_match(sck[0], std::regex(R"(\[autosck\] channel: [1-9][0-9]* err: <nil>)"))) << sck[0];
  for (size_t i = 1; i < sck.size(); ++i)
    EXPECT_TRUE(std::regex_match(sck[i], std::regex(R"(\[autosck\] level: -?[0-9]+\.[0-9] dB)"))) << sck[i];
  EXPECT_TRUE(p.alive());
}

// Without an Airwindows plug-in the state test says so; a vendor no plug-in
// has writes nothing; a variable not exactly "1" starts nothing.
TEST_F(SelfTestsProgram, NothingToTestOn) {
  const std::string path = pluginFolder("a", {"test_plugins.clap"});
  Program p(home_ / "prog", env({"CLAP_PATH=" + path, "SOV_AUTOGUI=nobody", "SOV_AUTOSTATE=1", "SOV_AUTOSCK=yes"}));
  EXPECT_EQ(lines("[autostate]", 1), std::vector<std::string>{"[autostate] no airwindows plugin found"});
  // The GUI test has looked by now (3 s after start-up, against 2 s).
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(lines("[autogui]", 0), std::vector<std::string>{});
  EXPECT_EQ(lines("[autosck]", 0), std::vector<std::string>{});
  EXPECT_TRUE(p.alive());
}

}  // namespace
