// Driving the real program's window under the test display as a user and
// a window manager would (xdotool, xprop, xwininfo, ImageMagick), for the
// window tests: start a copy with its own folders, find its window, click,
// press keys, read pixels, take screenshots, play a tone.
//
// Thread contract: test threads; every helper runs commands and waits.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace windowtest {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

inline const std::string kProgram = SORV_BINARY_DIR "/src/sorvanex";
inline const fs::path kShots = fs::path(SORV_BINARY_DIR) / "screenshots";

inline std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return cond();
}

inline int field(const std::string& text, const std::string& key) {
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

inline Geometry geometry(const std::string& win) {
  auto info = sh("xwininfo -id " + win);
  return {field(info, "Width: "), field(info, "Height: "), info.find("IsViewable") != std::string::npos,
          field(info, "Absolute upper-left X: "), field(info, "Absolute upper-left Y: ")};
}

inline std::string prop(const std::string& win, const std::string& name) { return sh("xprop -id " + win + " " + name); }

// A screenshot once the page has drawn (more than the background's few colours).
inline fs::path screenshot(const std::string& win, const std::string& name) {
  fs::create_directories(kShots);
  const fs::path file = kShots / (name + ".png");
  waitFor([&] {
    sh("import -window " + win + " " + file.string());
    return std::atoi(sh("convert " + file.string() + " -format %k info:").c_str()) > 20;
  });
  return file;
}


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
inline void keys(const std::string& win, const std::string& names, int delayMs = 80) {
  sh("xdotool windowactivate --sync " + win + " key --delay " + std::to_string(delayMs) + " " + names);
}

inline void clickAt(const std::string& win, int x, int y) {
  sh("xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The colour of one pixel of the window, as ImageMagick writes it (e.g. "1F1F21").
inline std::string pixel(const std::string& win, int x, int y) {
  const fs::path file = fs::temp_directory_path() / ("sorv-pixel-" + std::to_string(getpid()) + ".png");
  sh("import -window " + win + " " + file.string());
  std::string out = sh("convert " + file.string() + " -format '%[hex:p{" + std::to_string(x) + "," +
                       std::to_string(y) + "}]' info:");
  fs::remove(file);
  return out.substr(0, 6);
}

// Page colours at the left end of the toolbar: the agreement gate shows the
// page background there, the mixer its toolbar.
inline constexpr const char* kDarkBg = "1F1F21";
inline constexpr const char* kDarkToolbar = "2E2E33";
inline constexpr const char* kLightToolbar = "F6F6F8";

// Accepts the agreement: a click into its text, End scrolls to the end,
// which enables "I Agree" (the button after "I do not agree").
inline bool acceptAgreement(const std::string& win) {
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

}  // namespace windowtest
