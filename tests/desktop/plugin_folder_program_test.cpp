// The program with a user plug-in folder that is hard to scan. The page
// restores the last preset only after its plug-in list has come, so a scan
// that never ends leaves the user without a mixer; and a quit must not wait
// for a scan that takes long. The restore is watched through the remote
// control's state; the quit is a termination request, as a log-out sends.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../app/curl_client.h"
#include "program.h"
#include "program_test.h"
#include "support/paths.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTestPlugins = testsupport::binaryDir() + "/tests/clap/plugins/test_plugins.clap";
// Its entry takes 20 s (built apart from the others).
const std::string kSlowPlugin = testsupport::binaryDir() + "/tests/clap/slow-plugins/slowinit.clap";
// Logs its activations to "<path>.log" and hangs in a timer tick while
// "<path>.hang" exists.
const std::string kMarkedPlugin = testsupport::binaryDir() + "/tests/clap/marked-plugins/marks.clap";

class PluginFolderProgram : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server (scripts/testenv.sh)";
    port_ = freePort();
    const fs::path cfg = home_ / "config" / "SorvaneX";
    fs::create_directories(cfg);
    fs::create_directories(clap());
    std::ofstream(cfg / "control.json") << R"({"httpEnabled": true, "port": )" << port_ << R"(, "allowLAN": false})";
    std::ofstream(home_ / "show.json")
        << R"({"version": 1, "channels": [{"id": 1, "name": "Loops", "deviceId": "none", "busAssignments": [0]}],)"
           R"( "buses": [{"index": 0, "name": "Main", "deviceId": "none"}]})";
    std::ofstream(cfg / "lastpreset.txt") << (home_ / "show.json").string();
  }
  fs::path clap() const { return home_ / ".clap"; }
  std::vector<std::string> env() const { return {"HOME=" + home_.string(), "NO_AT_BRIDGE=1"}; }
  // The preset's channel is in the engine: the page has restored it.
  bool restored() const {
    return quietSh("curl -s -m 2 http://127.0.0.1:" + std::to_string(port_) + "/api/state").find("\"Loops\"") !=
           std::string::npos;
  }
  // Lines of a plug-in's log equal to `line`.
  static int logged(const fs::path& log, const std::string& line) {
    std::ifstream in(log);
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
    return n;
  }
  // Sends the termination request; how long the program took to end, and how it ended.
  static std::pair<std::chrono::milliseconds, int> terminate(Program& p) {
    const auto sent = std::chrono::steady_clock::now();
    ::kill(p.pid(), SIGTERM);
    const int status = p.exitStatus(30s);
    return {std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent), status};
  }
  int port_ = 0;
};

// Two links of the folder to itself and one to a sibling folder (which
// links back): the plug-ins are listed, the preset restored and the program
// ends promptly.
TEST_F(PluginFolderProgram, LinksBackUpTheTreeRestoreAndQuit) {
  fs::copy_file(kTestPlugins, clap() / "t.clap");
  fs::create_directories(home_ / "more");
  fs::copy_file(kTestPlugins, home_ / "more" / "m.clap");
  fs::create_directory_symlink(".", clap() / "l0");
  fs::create_directory_symlink(clap(), clap() / "l1");
  fs::create_directory_symlink("../more", clap() / "sib");
  fs::create_directory_symlink("../.clap", home_ / "more" / "up");
  Program p(home_, env());
  ASSERT_TRUE(waitFor([&] { return restored(); }, 60s)) << "the last preset was not restored\n" << p.output();
  const auto [took, status] = terminate(p);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 2s) << p.output();
}

// A module whose entry takes 20 s holds the scan the page waits for:
// the termination request still ends the program promptly.
TEST_F(PluginFolderProgram, ASlowScanDoesNotHoldTheQuit) {
  fs::copy_file(kSlowPlugin, clap() / "slow.clap");
  Program p(home_, env());
  ASSERT_TRUE(waitFor([&] { return fs::exists(clap() / "slow.clap.init"); }, 60s)) << "no scan\n" << p.output();
  const auto [took, status] = terminate(p);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 2s) << p.output();
}

// Four plug-ins in the restored preset, one of them hanging in a timer tick
// (work of the plug-in thread that nobody waits for), with the program's own
// call limit: the termination request ends the program promptly, whether the
// hang has just begun or the plug-in thread has been stuck past its limit.
TEST_F(PluginFolderProgram, AHungPlugInDoesNotHoldTheQuit) {
  const fs::path module = clap() / "marks.clap";
  fs::copy_file(kMarkedPlugin, module);
  const std::string slot = R"({"path": ")" + module.string() + R"(", "id": "sorv.test.gain"})";
  const std::string chain = R"("fxChain": [)" + slot + ", " + slot + "]";
  std::ofstream(home_ / "show.json")
      << R"({"version": 1, "channels": [{"id": 1, "name": "Loops", "deviceId": "none", "busAssignments": [0], )"
      << chain << R"(}], "buses": [{"index": 0, "name": "Main", "deviceId": "none", )" << chain << "}]}";
  const fs::path log = module.string() + ".log", hang = module.string() + ".hang";
  const struct {
    const char* when;
    std::chrono::seconds stuckFor;
  } cases[] = {{"as the hang begins", 0s}, {"once the plug-in thread is stuck", 6s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove(log);
    fs::remove(hang);
    Program p(home_, env());
    ASSERT_TRUE(waitFor([&] { return restored() && logged(log, "activate") == 4; }, 60s))
        << "the preset's plug-ins were not loaded\n" << p.output();
    std::ofstream(hang).put('\n');
    ASSERT_TRUE(waitFor([&] { return logged(log, "hung") == 1; }, 10s)) << p.output();
    std::this_thread::sleep_for(c.stuckFor);
    const auto [took, status] = terminate(p);
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, 2s) << p.output();
  }
}

}  // namespace
