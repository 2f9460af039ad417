// The virtual cable across a self-update: the new program starts while the
// old one still runs, records from the cable and finds the system's output
// on it; the old one's quit for the update leaves the cable to it, and the
// new one's own quit removes it as the old one's would have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "support/desktop_app.h"
#include "support/pulse_env.h"
#include "support/test_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string defaultSink() {
  auto s = testsupport::sh("pactl get-default-sink");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// How many of the server's sinks and sources belong to the cable.
int cableDevices() {
  return std::stoi(testsupport::sh("(pactl list short sinks; pactl list short sources) | "
                                   "awk '$2 == \"sorvanex_cable\" || $2 == \"sorvanex_cable_output\"' | wc -l"));
}

// One copy of the program with a channel recording what the system plays
// through the cable.
struct Mixer {
  app::TestShell shell;
  std::unique_ptr<app::DesktopApp> app = std::make_unique<app::DesktopApp>();
  std::int64_t channel = 0;
  void start() {
    app->OnStartup(&shell);
    ASSERT_TRUE(app->audioEngine());
  }
  void record(const std::string& cable) {
    const auto ch = app->AddChannel({.name = "System", .deviceId = cable, .faderEnabled = true});
    ASSERT_TRUE(ch.ok()) << ch.error().text;
    channel = *ch;
  }
  double level() {
    auto l = app->Levels();
    return l && l->channels.contains(channel) ? l->channels.at(channel) : -120.0;
  }
  void end() {
    app->OnShutdown(&shell);
    app.reset();
  }
};

// The update ends either way: the old program quits for it, or the new one
// is stopped before it counts as started and the old one runs on. The cable
// stays with the program that runs, at the level it had there (the same
// run's reference); that program's quit, switching the output back,
// removes it and the note of it.
TEST(CableHandOver, TheCableStaysWithTheProgramThatRunsOn) {
  SORV_NEED_SOUND_SERVER();
  const fs::path dir = fs::temp_directory_path() / ("sorv-cable-handover-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  testsupport::ScopedEnv cfg("XDG_CONFIG_HOME", dir.c_str());
  const std::string was = defaultSink();
  testsupport::NullSink speakers("speakers");
  for (const bool updated : {true, false}) {
    SCOPED_TRACE(updated ? "the old program quits for the update" : "the update is rolled back");
    testsupport::sh("pactl set-default-sink " + speakers.name);
    Mixer old, fresh;
    old.start();
    const std::string cable = old.app->RouteSystemAudio();
    ASSERT_FALSE(cable.empty());
    ASSERT_EQ(cableDevices(), 2);
    const std::string cableSink = defaultSink();
    old.record(cable);
    // The new program, started by the update, records from the cable too.
    fresh.start();
    fresh.record(cable);
    testsupport::Player system(cableSink, testsupport::sine(440, 0.25, 30));
    Mixer& stays = updated ? fresh : old;
    Mixer& goes = updated ? old : fresh;
    ASSERT_TRUE(waitFor([&] { return stays.level() > -30; }, 15s)) << "no tone through the cable: " << stays.level();
    std::this_thread::sleep_for(1s);
    const double reference = stays.level();

    if (updated) {
      old.app->quitForUpdate();
      EXPECT_TRUE(old.shell.quitRequested());
    }
    goes.end();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(cableDevices(), 2);
    EXPECT_EQ(defaultSink(), cableSink);
    EXPECT_NEAR(stays.level(), reference, 3.0) << "the cable channel of the program that runs lost its source";

    stays.shell.queueQuestionAnswer(std::string("Switch back"));
    stays.app->QuitApp();
    EXPECT_EQ(stays.shell.questions().size(), 1u);
    EXPECT_EQ(defaultSink(), speakers.name);
    stays.end();
    EXPECT_EQ(cableDevices(), 0);
    EXPECT_FALSE(fs::exists(dir / "SorvaneX" / "cable.json"));
  }
  testsupport::sh("pactl set-default-sink " + was);
  fs::remove_all(dir);
}

}  // namespace
