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
  int x, y;
};

Geometry geometry(const std::string& win) {
  auto info = sh("xwininfo -id " + win);
  return {field(info, "Width: "), field(info, "Height: "), info.find("IsViewable") != std::string::npos,
          field(info, "Absolute upper-left X: "), field(info, "Absolute upper-left Y: ")};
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

// A sine played into a sink until the end of the scope (its own process group).
class Tone {
 public:
  explicit Tone(const std::string& sink) {
    const std::string cmd = "exec sox -q -n -r 48000 -c 2 -b 32 -e float -t raw - synth 600 sine 440 vol 0.3 | "
                            "pacat --playback --device=" + sink +
                            " --format=float32le --rate=48000 --channels=2 --raw";
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~Tone() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Tone(const Tone&) = delete;
  Tone& operator=(const Tone&) = delete;

 private:
  pid_t pid_ = -1;
};

// Keys pressed in the focused window (xdotool key names).
void keys(const std::string& win, const std::string& names, int delayMs = 80) {
  sh("xdotool windowactivate --sync " + win + " key --delay " + std::to_string(delayMs) + " " + names);
}

void clickAt(const std::string& win, int x, int y) {
  sh("xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The colour of one pixel of the window, as ImageMagick writes it (e.g. "1F1F21").
std::string pixel(const std::string& win, int x, int y) {
  const fs::path file = fs::temp_directory_path() / ("sorv-pixel-" + std::to_string(getpid()) + ".png");
  sh("import -window " + win + " " + file.string());
  std::string out = sh("convert " + file.string() + " -format '%[hex:p{" + std::to_string(x) + "," +
                       std::to_string(y) + "}]' info:");
  fs::remove(file);
  return out.substr(0, 6);
}

// Page colours at the left end of the toolbar: the agreement gate shows the
// page background there, the mixer its toolbar.
constexpr const char* kDarkBg = "1F1F21";
constexpr const char* kDarkToolbar = "2E2E33";
constexpr const char* kLightToolbar = "F6F6F8";

// Accepts the agreement: a click into its text, End scrolls to the end,
// which enables "I Agree" (the button after "I do not agree").
bool acceptAgreement(const std::string& win) {
  if (!waitFor([&] { return pixel(win, 5, 20) == kDarkBg; }, 30s)) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    clickAt(win, geometry(win).w / 2, 200);
    keys(win, "End");
    std::this_thread::sleep_for(300ms);
    keys(win, "Tab Tab Return");
    if (waitFor([&] { return pixel(win, 5, 20) == kDarkToolbar; }, 5s)) return true;
  }
  return false;
}

TEST_F(Window, MixerWindowAgreementDragAndClosing) {
  Program p(home_);
  const std::string win = p.window();
  ASSERT_FALSE(win.empty()) << "no window";
  EXPECT_NE(prop(win, "WM_NAME").find("\"Sorvane X\""), std::string::npos);
  auto g = geometry(win);
  EXPECT_EQ(g.w, 920);
  EXPECT_EQ(g.h, 660);
  EXPECT_NE(prop(win, "WM_NORMAL_HINTS").find("minimum size: 520 by 560"), std::string::npos);
  EXPECT_EQ(prop(win, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);

  // A first start shows the agreement and nothing else.
  const auto gate = screenshot(win, "window-agreement");
  EXPECT_EQ(sh("identify -format '%wx%h' " + gate.string()), "920x660");
  ASSERT_TRUE(acceptAgreement(win)) << "the mixer did not replace the agreement";
  screenshot(win, "mixer-window");

  // The toolbar's free area is a drag area: pressing on it and moving moves the window.
  g = geometry(win);
  sh("xdotool mousemove --window " + win + " 650 20 mousedown 1 sleep 0.3 mousemove_relative -- 100 80 sleep 0.3 "
     "mousemove_relative -- 20 20 sleep 0.3 mouseup 1");
  EXPECT_TRUE(waitFor([&] { return geometry(win).x == g.x + 120 && geometry(win).y == g.y + 100; }, 10s))
      << g.x << "," << g.y << " -> " << geometry(win).x << "," << geometry(win).y;

  // Closing hides the window; the program keeps running.
  sh("wmctrl -i -c " + win);
  EXPECT_TRUE(waitFor([&] { return !geometry(win).viewable; }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(p.alive());
  EXPECT_FALSE(geometry(win).viewable);
  EXPECT_EQ(p.terminate(), 0);
}

// The mixer as a user builds it from the toolbar, with a tone on every input,
// in both themes: 1, 8 and 64 channels, 2 and 16 buses. The shots are for
// looking at; the test checks that the window grew with the strips and that
// the theme button switches the palette.
TEST_F(Window, MixerScreenshotsInBothThemes) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test sound server (scripts/testenv.sh)";
  // A 0.3 sine into "Null Output B", heard by every new channel through the default source.
  Tone tone("sov_null_b");
  Program p(home_);
  const std::string win = p.window();
  ASSERT_FALSE(win.empty()) << "no window";
  ASSERT_TRUE(acceptAgreement(win));

  auto shots = [&](const std::string& name) {
    std::this_thread::sleep_for(1500ms);  // window fit and meters settle
    const auto g = geometry(win);
    screenshot(win, "window-dark-" + name);
    clickAt(win, g.w - 290, g.h - 14);  // the theme button
    EXPECT_TRUE(waitFor([&] { return pixel(win, 5, 20) == kLightToolbar; }, 5s)) << name;
    screenshot(win, "window-light-" + name);
    clickAt(win, g.w - 290, g.h - 14);
    EXPECT_TRUE(waitFor([&] { return pixel(win, 5, 20) == kDarkToolbar; }, 5s)) << name;
  };
  // The two add buttons end the toolbar: "+ OUTPUT" within 14 px of its
  // right edge, "+ INPUT" about 139 px from it. The window grows with the
  // strips, so each click looks at its width first.
  auto add = [&](int fromRight, int n) {
    for (int i = 0; i < n; ++i) {
      clickAt(win, geometry(win).w - fromRight, 20);
      std::this_thread::sleep_for(200ms);
    }
  };
  const int startW = geometry(win).w;
  add(14, 1);  // bus 2
  add(139, 1);
  shots("1ch-2bus");
  add(139, 7);
  shots("8ch-2bus");
  EXPECT_GT(geometry(win).w, startW) << "the window did not grow with the strips";
  add(14, 14);
  shots("8ch-16bus");
  add(139, 56);
  shots("64ch-16bus");
  EXPECT_EQ(p.terminate(), 0);
}

TEST_F(Window, ShellStartFailureSaysErrorAndExitsWithOne) {
  const std::string out = sh("env DISPLAY=:9999 XDG_DATA_HOME=" + home_.string() + " " + kProgram +
                             " 2>&1 >/dev/null; echo \"status $?\"");
  EXPECT_EQ(out, "Error: cannot open display: :9999\nstatus 1\n");
}

}  // namespace
