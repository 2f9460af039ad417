// The page's web process dies under the running mixer (killed here, as a
// fault in the graphics driver would end it): the program says so, the
// window shows the same strips again with live meters, and the bus plays on
// without a gap (the new page takes over the running mixer instead of
// building it again from the last preset).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "window_driver.h"

namespace {

using namespace windowtest;

// Two inputs hearing the tone, routed to a bus on the float sink.
constexpr const char* kCrashPreset = R"({
  "version": 1,
  "channels": [
    {"id": 1, "name": "Vox", "deviceId": "ff", "deviceName": "Remap Input", "busAssignments": [0]},
    {"id": 2, "name": "Keys", "deviceId": "ff", "deviceName": "Remap Input", "busAssignments": [0], "faderDB": -6}
  ],
  "buses": [{"index": 0, "name": "Main", "deviceId": "ff", "deviceName": "Float Output"}]
})";
constexpr int kStrips = 4;  // two inputs, the bus and the cue

// Strips in the window: runs of the strip colour across the row under the
// strip names.
int stripCount(const std::string& win) {
  const fs::path file = fs::temp_directory_path() / ("sorv-strips-" + std::to_string(getpid()) + ".png");
  quietSh("import -window " + win + " " + file.string());
  const std::string runs = quietSh("convert " + file.string() +
                                   " -crop 4000x1+0+55 +repage -depth 8 txt:- | awk 'NR>1{print $3}' | uniq -c | "
                                   "awk '$1>100 && $2==\"#26262B\"' | wc -l");
  fs::remove(file);
  return std::atoi(runs.c_str());
}

// Pixels that differ between the window now and an earlier screenshot.
int changedPixels(const std::string& win, const fs::path& before) {
  const fs::path now = fs::temp_directory_path() / ("sorv-now-" + std::to_string(getpid()) + ".png");
  quietSh("import -window " + win + " " + now.string());
  const std::string n = sh("compare -metric AE " + before.string() + " " + now.string() + " null: 2>&1");
  fs::remove(now);
  return std::atoi(n.c_str());
}

// The sink's monitor recorded as raw stereo float until the end of the scope.
class Recording {
 public:
  Recording(const std::string& sink, const fs::path& file) : file_(file) {
    const std::string device = "--device=" + sink + ".monitor";
    const char* argv[] = {"parec", device.c_str(), "--format=float32le", "--rate=48000", "--channels=2", "--raw",
                          nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid_, "parec", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Recording() { stop(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Ends the recording; answers the left channel's samples.
  std::vector<float> stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::ifstream in(file_, std::ios::binary);
    std::vector<float> left;
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0]);
    return left;
  }

 private:
  fs::path file_;
  pid_t pid_ = -1;
};

// The longest run of silence after the sound first started, in frames.
std::size_t longestGap(const std::vector<float>& s) {
  const auto first = std::find_if(s.begin(), s.end(), [](float x) { return std::fabs(x) > 1e-3f; });
  std::size_t run = 0, longest = 0;
  for (auto it = first; it != s.end(); ++it) {
    run = std::fabs(*it) < 1e-3f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string webProcess(pid_t program) {
  std::string pid = quietSh("pgrep -P " + std::to_string(program) + " -x WebKitWebProces");
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  return pid;
}

TEST(PageCrash, TheWindowComesBackWithTheRunningMixerAndTheBusPlaysOn) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
    GTEST_SKIP() << "needs the test display and sound server (scripts/testenv.sh)";
  }
  const fs::path home = presetHome("page-crash", kCrashPreset);
  auto tone = std::make_unique<Tone>("sov_null_b");  // heard through "Remap Input"
  {
    Program p(home);
    const std::string win = p.window();
    ASSERT_FALSE(win.empty()) << "no window";
    ASSERT_TRUE(acceptAgreement(win));
    ASSERT_TRUE(waitFor([&] { return stripCount(win) == kStrips; })) << "the preset's strips never showed";

    Recording bus("sov_f32", home / "bus.raw");
    std::this_thread::sleep_for(500ms);  // sound before the crash
    const std::size_t startLines = p.output().size();
    const std::string crashed = webProcess(p.pid());
    ASSERT_FALSE(crashed.empty()) << "no web process under the program";
    ASSERT_EQ(kill(std::atoi(crashed.c_str()), SIGKILL), 0);

    EXPECT_TRUE(waitFor([&] { return p.output().find("web process crashed") != std::string::npos; }))
        << "the program said nothing about the crash: " << p.output();
    ASSERT_TRUE(waitFor([&] {
      const std::string now = webProcess(p.pid());
      return !now.empty() && now != crashed;
    }, 5s)) << "no new web process";
    EXPECT_TRUE(waitFor([&] { return stripCount(win) == kStrips; })) << "the strips did not come back";
    // The new page's start sequence has run by now: a page that built the
    // mixer again from the preset would have stopped the bus on the way.
    std::this_thread::sleep_for(2s);
    const std::vector<float> heard = bus.stop();
    ASSERT_GT(heard.size(), 48000u) << "the bus was not recorded";
    // The bus plays on. A loaded test machine shows dropouts of up to some
    // 150 ms around the new web process's start even with every strip left
    // alone, so the recording catches a bus that stopped; that no strip was
    // stopped and built again shows in what the program says: a new capture
    // or output would be announced.
    EXPECT_LT(longestGap(heard), 12000u) << "the bus fell silent for more than 250 ms across the crash";
    const std::string after = p.output().substr(startLines);
    EXPECT_EQ(after.find("[audio]"), std::string::npos) << after;

    // Live meters: they fall when the tone stops.
    const fs::path before = screenshot(win, "page-crash-after");
    tone.reset();
    EXPECT_TRUE(waitFor([&] { return changedPixels(win, before) > 200; })) << "the meters stand still";
    EXPECT_EQ(stripCount(win), kStrips);
    EXPECT_EQ(p.terminate(), 0);
  }
  fs::remove_all(home);
}

}  // namespace
