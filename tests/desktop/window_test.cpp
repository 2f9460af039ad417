// The real program's window under the test display, checked the way a window
// manager sees it (xdotool, xprop, xwininfo, wmctrl), plus screenshots.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = SORV_BINARY_DIR "/src/sorvanex";
const fs::path kShots = fs::path(SORV_BINARY_DIR) / "screenshots";

std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return cond();
}

int field(const std::string& text, const std::string& key) {
  auto p = text.find(key);
  return p == std::string::npos ? -1 : std::atoi(text.c_str() + p + key.size());
}

// One running copy of the program with its own configuration folders.
class Program {
 public:
  explicit Program(const fs::path& home) {
    fs::create_directories(home);
    const std::string cfg = "XDG_CONFIG_HOME=" + (home / "config").string();
    const std::string data = "XDG_DATA_HOME=" + (home / "data").string();
    const std::string cache = "XDG_CACHE_HOME=" + (home / "cache").string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(cfg.c_str()));
    env.push_back(const_cast<char*>(data.c_str()));
    env.push_back(const_cast<char*>(cache.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(kProgram.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (home / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, kProgram.c_str(), &fa, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Asks the program to end as its quit paths do; answers its exit status.
  int terminate() {
    int status = -1;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The program's visible top-level window, or "" after a minute.
  std::string window() const {
    std::string id;
    waitFor([&] {
      id = sh("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " --name '^Sorvane X$' | head -n1");
      while (!id.empty() && id.back() == '\n') id.pop_back();
      return !id.empty();
    }, 60s);
    return id;
  }

 private:
  pid_t pid_ = -1;
};

struct Geometry {
  int w, h;
  bool viewable;
};

Geometry geometry(const std::string& win) {
  auto info = sh("xwininfo -id " + win);
  return {field(info, "Width: "), field(info, "Height: "), info.find("IsViewable") != std::string::npos};
}

std::string prop(const std::string& win, const std::string& name) { return sh("xprop -id " + win + " " + name); }

// A screenshot once the page has drawn (more than the background's few colours).
fs::path screenshot(const std::string& win, const std::string& name) {
  fs::create_directories(kShots);
  const fs::path file = kShots / (name + ".png");
  waitFor([&] {
    sh("import -window " + win + " " + file.string());
    return std::atoi(sh("convert " + file.string() + " -format %k info:").c_str()) > 20;
  });
  return file;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
    home_ = fs::temp_directory_path() / ("sorv-window-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(Window, MixerWindowModesAndClosing) {
  Program p(home_);
  const std::string win = p.window();
  ASSERT_FALSE(win.empty()) << "no window";
  EXPECT_NE(prop(win, "WM_NAME").find("\"Sorvane X\""), std::string::npos);
  auto g = geometry(win);
  EXPECT_EQ(g.w, 920);
  EXPECT_EQ(g.h, 660);
  EXPECT_NE(prop(win, "WM_NORMAL_HINTS").find("minimum size: 520 by 560"), std::string::npos);
  EXPECT_EQ(prop(win, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  const auto shot = screenshot(win, "mixer-window");
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_EQ(sh("identify -format '%wx%h' " + shot.string()), "920x660");

  // The page's toolbar button switches to the mini mixer through the bridge.
  sh("xdotool mousemove --window " + win + " 880 20 click 1");
  EXPECT_TRUE(waitFor([&] { return geometry(win).w == 420; }, 10s));
  g = geometry(win);
  EXPECT_EQ(g.w, 420);
  EXPECT_EQ(g.h, 360);
  EXPECT_TRUE(waitFor([&] { return prop(win, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
  EXPECT_NE(prop(win, "WM_NORMAL_HINTS").find("minimum size: 420 by 360"), std::string::npos);
  screenshot(win, "mini-window");

  // And back ("ui:mode" redrew the page: the button now reads "Mixer").
  sh("xdotool mousemove --window " + win + " 385 16 click 1");
  EXPECT_TRUE(waitFor([&] { return geometry(win).w == 920; }, 10s));
  EXPECT_EQ(geometry(win).h, 660);
  EXPECT_TRUE(waitFor([&] { return prop(win, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos; }));

  // Closing hides the window; the program keeps running.
  sh("wmctrl -i -c " + win);
  EXPECT_TRUE(waitFor([&] { return !geometry(win).viewable; }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(p.alive());
  EXPECT_FALSE(geometry(win).viewable);
  EXPECT_EQ(p.terminate(), 0);
}

TEST_F(Window, ShellStartFailureSaysErrorAndExitsWithOne) {
  const std::string out = sh("env DISPLAY=:9999 XDG_DATA_HOME=" + home_.string() + " " + kProgram +
                             " 2>&1 >/dev/null; echo \"status $?\"");
  EXPECT_EQ(out, "Error: cannot open display: :9999\nstatus 1\n");
}

}  // namespace
