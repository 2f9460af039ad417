// Driving the real program's window under the test display as a user and
// a window manager would (xdotool, xprop, xwininfo, ImageMagick), for the
// window tests: start a copy with its own folders, find its window, click,
// press keys, read pixels, take screenshots, play a tone.
//
// Thread contract: test threads; every helper runs commands and waits.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "program.h"

namespace windowtest {

using namespace testsupport;

// A screenshot once the page has drawn (more than the background's few colours).
inline fs::path screenshot(const std::string& win, const std::string& name) {
  fs::create_directories(kShots);
  const fs::path file = kShots / (name + ".png");
  waitFor([&] {
    quietSh("import -window " + win + " " + file.string());
    return std::atoi(quietSh("convert " + file.string() + " -format %k info:").c_str()) > 20;
  });
  return file;
}


// A fresh home folder (named after `name` and the process) whose last preset
// is `preset`: the program starts with its strips. Answers the home folder.
inline fs::path presetHome(const std::string& name, const char* preset) {
  const fs::path home = fs::temp_directory_path() / ("sorv-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "config" / "SorvaneX");
  std::ofstream(home / "show.json") << preset;
  std::ofstream(home / "config" / "SorvaneX" / "lastpreset.txt") << (home / "show.json").string();
  return home;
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
  quietSh("xdotool windowactivate --sync " + win + " key --delay " + std::to_string(delayMs) + " " + names);
}

inline void clickAt(const std::string& win, int x, int y) {
  quietSh("xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The colour of one pixel of the window, as ImageMagick writes it (e.g. "1F1F21").
inline std::string pixel(const std::string& win, int x, int y) {
  const fs::path file = fs::temp_directory_path() / ("sorv-pixel-" + std::to_string(getpid()) + ".png");
  quietSh("import -window " + win + " " + file.string());
  std::string out = quietSh("convert " + file.string() + " -format '%[hex:p{" + std::to_string(x) + "," +
                       std::to_string(y) + "}]' info:");
  fs::remove(file);
  return out.substr(0, 6);
}

// Page colours at the left end of the toolbar: the agreement gate shows the
// page background there, the mixer its toolbar.
inline constexpr const char* kDarkBg = "1F1F21";
inline constexpr const char* kDarkToolbar = "2E2E33";
inline constexpr const char* kLightToolbar = "F6F6F8";

// The theme button in the status bar, from the dark theme to the light one.
// The window may still be fitting itself to the strips on a loaded test
// machine: the click is tried again at the window's new size.
inline bool switchToLightTheme(const std::string& win) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto g = geometry(win);
    clickAt(win, g.w - 290, g.h - 14);
    if (waitFor([&] { return pixel(win, 5, 20) == kLightToolbar; }, 8s)) return true;
  }
  return false;
}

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
