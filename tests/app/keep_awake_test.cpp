// Keep-awake over a fake desktop: choices in network.json, the wanted state,
// refused requests and release.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/desktop/keep_awake.h"
#include "base/fake_clock.h"

namespace {

namespace fs = std::filesystem;
using app::AwakeState;

// Records what the keep-awake side asks of the desktop: the thread and number of Keep calls, and
// in held the grants minus releases, so a held of 0 means every granted request was released.
class FakeRequests : public app::AwakeRequests {
 public:
  std::atomic<bool> refuse{false};
  std::atomic<int> held{0}, keeps{0};
  std::thread::id thread;
  base::Result<std::string> Keep() override {
    thread = std::this_thread::get_id();
    ++keeps;
    // A refused request still counts in keeps but leaves held unchanged.
    if (refuse) return base::Error{"keep-awake: refused"};
    ++held;
    return std::string("portal");
  }
  void Release() override { --held; }
};

class KeepAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so parallel runs and separate tests
    // never share a network.json; it is removed first so that leftovers from an earlier run cannot
    // supply stored choices.
    dir_ = fs::temp_directory_path() / ("sorv-awake-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stored choices as raw text, or an empty string when network.json is absent.
  std::string file() const {
    std::ifstream in(dir_ / "network.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  FakeRequests sys_;
  base::FakeClock clock_;
};

TEST_F(KeepAwakeTest, ManualChoice) {
  app::KeepAwake k(sys_, [this] { return dir_ / "network.json"; }, clock_);
  // The fields are active, auto, manual and via, as the JSON below shows; without a file, auto is
  // on and nothing is held.
  EXPECT_EQ(k.Apply(), (AwakeState{false, true, false, ""})) << "no network.json: defaults";
  EXPECT_EQ(k.SetManual(true), (AwakeState{true, true, true, "portal"}));
  EXPECT_NE(sys_.thread, std::this_thread::get_id()) << "requests are made on the keep-awake thread";
  EXPECT_EQ(k.Apply(), (AwakeState{true, true, true, "portal"}));
  EXPECT_EQ(sys_.keeps, 1) << "an unchanged wish makes no new request";
  EXPECT_EQ(nlohmann::json(k.Apply()).dump(), R"({"active":true,"auto":true,"manual":true,"via":"portal"})");
  EXPECT_EQ(k.SetManual(false), (AwakeState{false, true, false, ""}));
  EXPECT_EQ(sys_.held, 0);
  EXPECT_EQ(file().find("awakeManual"), std::string::npos) << "left out when false";
}

TEST_F(KeepAwakeTest, AutomaticFollowsBusyChecks) {
  app::KeepAwake k(sys_, [this] { return dir_ / "network.json"; }, clock_);
  std::atomic<bool> busy{false};
  // With auto on, the state is active only while a busy check returns true.
  k.addBusyCheck([&] { return busy.load(); });
  EXPECT_FALSE(k.Apply().active);
  busy = true;
  EXPECT_TRUE(k.Apply().active);
  EXPECT_EQ(k.SetAuto(false), (AwakeState{false, false, false, ""}));
  EXPECT_NE(file().find("\"awakeAuto\": false"), std::string::npos) << file();
  EXPECT_TRUE(k.SetAuto(true).active);
  EXPECT_NE(file().find("\"awakeAuto\": true"), std::string::npos) << "stored explicitly once set: " << file();
  busy = false;
  EXPECT_FALSE(k.Apply().active);
  EXPECT_EQ(sys_.held, 0);
}

TEST_F(KeepAwakeTest, RefusalIsRetriedByTheLoop) {
  app::KeepAwake k(sys_, [this] { return dir_ / "network.json"; }, clock_);
  sys_.refuse = true;
  EXPECT_FALSE(k.SetManual(true).active);
  // The refusal is lifted only after the first attempt has failed, so only the loop's own retry
  // can make the held request.
  std::jthread loop([&](std::stop_token st) { k.Loop(st); });
  sys_.refuse = false;
  // The fake clock must be advanced only once the loop is asleep in it; an advance made earlier
  // would pass before the loop starts waiting.
  ASSERT_TRUE(clock_.waitForSleepers(1, std::chrono::seconds(2)));
  clock_.advance(std::chrono::seconds(3));
  // Polls in real time for up to about 2 s (1000 × 2 ms) for the loop's request to land.
  for (int i = 0; i < 1000 && sys_.held == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(sys_.held, 1) << "the loop's evaluation after 3 s made the request";
  loop.request_stop();
  loop.join();
  // The loop is stopped before Release, and Release drops the request it made, bringing held back
  // to 0.
  k.Release();
  EXPECT_EQ(sys_.held, 0);
}

TEST_F(KeepAwakeTest, UnreadableFileGivesDefaults) {
  // A folder where the file should be makes the read fail, which must give the same defaults as a
  // missing file.
  fs::create_directories(dir_ / "network.json");  // a folder of that name
  app::KeepAwake k(sys_, [this] { return dir_ / "network.json"; }, clock_);
  EXPECT_EQ(k.Apply(), (AwakeState{false, true, false, ""}));
}

}  // namespace
