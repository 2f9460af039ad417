// The self-update with the real program built twice: the build under test
// (1.42.054) is replaced by a second build (1.50.0), judged by the shipped
// limits. When the new one fails before it counts as started, the first is
// back in place, and the first build's running mixer is the session's mixer
// again; when it runs, it removes the first only once the update has ended.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/update/self_update.h"
#include "platform/desktop/single_instance.h"
#include "private_bus.h"
#include "program.h"
#include "support/https_server.h"
#include "support/minisign_keys.h"
#include "support/paths.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNext = testsupport::binaryDir() + "/tests/desktop/sorvanex_next";
const std::string kAsset = "Sorvane-X-1.50.0-linux-amd64";

// The process running `program`, or 0.
pid_t runningAs(const fs::path& program) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::error_code rc;
    if (fs::read_symlink(e.path() / "exe", rc) == program) return std::atoi(e.path().filename().c_str());
  }
  return 0;
}

// A copy of a build without its debug sections (a tenth of the size), as a
// release ships it.
void copyRelease(const std::string& from, const fs::path& to) {
  bool ok = false;
  sh("strip --strip-debug -o " + to.string() + " " + from, &ok);
  ASSERT_TRUE(ok) << "strip " << from;
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SelfUpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
    ASSERT_TRUE(srv.running());
    ASSERT_TRUE(keys.ok) << "needs minisign";
    dir = fs::temp_directory_path() / ("sorv-update-prog-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "tmp");
    program = dir / "bin" / "sorvanex";
    // The programs the update starts inherit this environment.
    const fs::path home = dir / "home";
    setEnv("XDG_CONFIG_HOME", home / "config");
    setEnv("XDG_DATA_HOME", home / "data");
    setEnv("XDG_CACHE_HOME", home / "cache");
    setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());

    // The release: the second build, signed for its version and file.
    const fs::path asset = fs::path(srv.root()) / kAsset;
    copyRelease(kNext, asset);
    const std::string sig = keys.sign(asset, "version:1.50.0 file:" + kAsset, false);
    srv.put(kAsset + ".minisig", sig);
    nlohmann::json r = {{"tag_name", "v1.50.0"},
                        {"assets", {{{"name", kAsset}, {"browser_download_url", srv.url("/" + kAsset)}}}}};
    srv.put("release.json", r.dump());
  }
  void TearDown() override {
    if (const pid_t p = runningAs(program)) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    unsetenv("SORV_TEST_CRASH_AFTER_MS");
    unsetenv("SORV_TEST_SLOW_START_MS");
    for (const auto& [k, v] : saved) v.empty() ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
    fs::remove_all(dir);
  }

  // Sets a variable for the rest of the test.
  void setEnv(const char* name, const std::string& value) {
    saved.emplace_back(name, std::getenv(name) ? std::getenv(name) : "");
    setenv(name, value.c_str(), 1);
  }

  app::SelfUpdateOptions options() {
    app::SelfUpdateOptions o;
    o.endpoints.updateFeed = srv.url("/status/404");
    o.endpoints.updateFeedFallback = srv.url("/status/404");
    o.endpoints.releaseAPI = srv.url("/release.json");
    o.endpoints.caFile = HttpsServer::caFile();
    o.publicKey = keys.publicKey();
    o.running = "1.42.054";
    o.program = program.string();
    o.packaged = false;
    o.arch = "amd64";
    o.tempParent = (dir / "tmp").string();
    o.emit = [this](const std::string& p, const std::string& m) { events.emplace_back(p, m); };
    return o;
  }

  HttpsServer srv;
  MinisignPair keys;
  PrivateBus bus;
  fs::path dir, program;
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::pair<std::string, std::string>> events;
};

// The new program runs its start-up (which removes update leftovers), then
// crashes 1 s after its ready line, within the grace time; once as quickly as
// it starts here, once 8 s later (as on a busy machine). Meanwhile the first
// build runs as the user's mixer: the new program takes the session's mixer
// over from it, and the first build's file is put back, its mixer the
// session's again (a later start is handed to it).
TEST_F(SelfUpdateProgram, NewBuildCrashingAfterStartUpLeavesTheOldOneInPlace) {
  const struct {
    const char* what;  // also its folder
    const char* slowStartMs;
  } cases[] = {{"crash-after-ready", nullptr}, {"slow-start-then-crash", "8000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    copyRelease(kProgram, program);
    const ino_t first = inode(program);
    Program old(dir / c.what / "old", {}, {}, program.string());
    ASSERT_TRUE(waitFor([&] { return bus.ownerPid(desktop::kApplicationId) == old.pid(); }, 60s)) << old.output();
    setenv("SORV_TEST_CRASH_AFTER_MS", "1000", 1);
    if (c.slowStartMs) setenv("SORV_TEST_SLOW_START_MS", c.slowStartMs, 1);

    EXPECT_FALSE(app::runSelfUpdate(options()));
    unsetenv("SORV_TEST_CRASH_AFTER_MS");
    unsetenv("SORV_TEST_SLOW_START_MS");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::make_pair(std::string("error"), std::string("new program did not start: signal 6")));
    EXPECT_EQ(inode(program), first) << "the first build is not back in place";
    EXPECT_FALSE(fs::exists(program.string() + ".old"));

    EXPECT_TRUE(waitFor([&] { return bus.ownerPid(desktop::kApplicationId) == old.pid(); }, 30s))
        << "the first build's mixer did not take the session back";
    Program later(dir / c.what / "later", {}, {"--open"}, program.string());
    EXPECT_EQ(later.exitStatus(30s), 0);
    EXPECT_EQ(later.output().find("SOV ready"), std::string::npos) << "a second mixer started";
    EXPECT_TRUE(old.alive());
  }

  // The file put back starts.
  Program again(dir / "again", {}, {}, program.string());
  EXPECT_TRUE(waitFor([&] { return readFile(dir / "again" / "stdout.txt").find("SOV ready") != std::string::npos; }))
      << readFile(dir / "again" / "stdout.txt");
  EXPECT_TRUE(again.alive());
}

// The new program runs through the grace time: the old program file stays
// until the update has ended, then the new one removes it.
TEST_F(SelfUpdateProgram, NewBuildRunningRemovesTheOldOneAfterTheUpdate) {
  copyRelease(kProgram, program);
  const ino_t first = inode(program);

  EXPECT_TRUE(app::runSelfUpdate(options()));
  EXPECT_EQ(events.back().first, "relaunch");
  EXPECT_NE(inode(program), first);
  EXPECT_TRUE(waitFor([&] { return !fs::exists(program.string() + ".old"); }));
  EXPECT_NE(runningAs(program), 0) << "the new build is not running";
  for (const auto& e : fs::directory_iterator(dir / "bin")) EXPECT_EQ(e.path(), program);
}

}  // namespace
