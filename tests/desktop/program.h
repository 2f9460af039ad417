// The real program under the test display, seen the way a window manager
// sees it (xdotool, xprop, xwininfo, wmctrl).
//
// Thread contract: test threads.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/pulse_env.h"
#include "support/paths.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kProgram = testsupport::binaryDir() + "/src/sorvanex";
inline const fs::path kShots = fs::path(testsupport::binaryDir()) / "screenshots";

// Output of a shell command, its errors dropped (tools that find nothing
// say so on standard error while a test waits).
inline std::string quietSh(const std::string& cmd) { return sh(cmd + " 2>/dev/null"); }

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

// A wait status as a shell shows it.
inline int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// One running copy of the program with its own configuration folders.
class Program {
 public:
  // `extraEnv`: further environment entries ("NAME=value"), in place of the
  // test's own of the same name; `args`: its arguments; `program`: another
  // program file than the build's.
  explicit Program(const fs::path& home, const std::vector<std::string>& extraEnv = {},
                   const std::vector<std::string>& args = {}, const std::string& program = kProgram)
      : home_(home) {
    fs::create_directories(home);
    const std::string cfg = "XDG_CONFIG_HOME=" + (home / "config").string();
    const std::string data = "XDG_DATA_HOME=" + (home / "data").string();
    const std::string cache = "XDG_CACHE_HOME=" + (home / "cache").string();
    std::vector<std::string> own{cfg, data, cache};
    own.insert(own.end(), extraEnv.begin(), extraEnv.end());
    // A name given twice would be read from its first entry: the test's own.
    const auto replaced = [&](const std::string_view inherited) {
      return std::any_of(own.begin(), own.end(), [&](const std::string& e) {
        const auto eq = e.find('=');
        return eq != std::string::npos && inherited.substr(0, eq + 1) == std::string_view(e).substr(0, eq + 1);
      });
    };
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) env.push_back(*e);
    for (const auto& e : own) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (home / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Asks the program to end as its quit paths do; answers its exit status.
  int terminate() {
    int status = -1;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return exitCode(status);
  }
  // Waits for the program to end by itself: its exit status, or -1 while it
  // still runs after `limit`.
  int exitStatus(std::chrono::seconds limit) {
    int status = 0;
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    pid_ = -1;
    return exitCode(status);
  }
  // What it wrote on standard output so far.
  std::string output() const { return quietSh("cat " + (home_ / "stdout.txt").string()); }

  // The program's visible top-level window, or "" after a minute.
  std::string window() const {
    std::string id;
    waitFor([&] {
      id = quietSh("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " --name '^Sorvane X$' | head -n1");
      while (!id.empty() && id.back() == '\n') id.pop_back();
      return !id.empty();
    }, 60s);
    return id;
  }

 private:
  fs::path home_;
  pid_t pid_ = -1;
};

struct Geometry {
  int w, h;
  bool viewable;
  int x, y;
};

inline Geometry geometry(const std::string& win) {
  auto info = quietSh("xwininfo -id " + win);
  return {field(info, "Width: "), field(info, "Height: "), info.find("IsViewable") != std::string::npos,
          field(info, "Absolute upper-left X: "), field(info, "Absolute upper-left Y: ")};
}

inline std::string prop(const std::string& win, const std::string& name) { return quietSh("xprop -id " + win + " " + name); }

}  // namespace testsupport
