// After an update the new program starts while the one it replaced still
// holds the remote-control and listening ports: once the old one has ended,
// both servers of the new one answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "curl_client.h"
#include "engine/engine.h"
#include "support/desktop_app.h"
#include "support/pulse_env.h"
#include "support/test_shell.h"

namespace {

namespace fs = std::filesystem;
using testsupport::curl;
using testsupport::freePort;
using namespace std::chrono_literals;

// Returns true as soon as the condition holds and false once the limit has passed, polling every
// 50 ms; the condition is always checked at least once, even with a zero limit.
bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A bus published for browser listening, as the page's preset restores it.
void publishBus(app::App& a) {
  // The ASSERT below only returns from this void helper on failure, so a test calling it keeps
  // running unless it checks for fatal failures itself.
  a.audioEngine()->netOn = true;
  engine::BusConfig b;
  b.index = 0;
  b.name = "Bus 1";
  b.deviceId = "none";
  b.webOut = true;
  ASSERT_TRUE(a.SetBus(b).ok());
}

TEST(ServersAfterUpdate, TheNewProgramTakesBothPortsOverWhenTheOldOneEnds) {
  SORV_NEED_SOUND_SERVER();
  const fs::path dir = fs::temp_directory_path() / ("sorv-servers-update-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "SorvaneX");
  testsupport::ScopedEnv cfg("XDG_CONFIG_HOME", dir.c_str());
  // Both ports go into the settings files under the temporary XDG_CONFIG_HOME, so the old and the
  // new program read the same control and listening ports.
  const int control = freePort(), listen = freePort();
  std::ofstream(dir / "SorvaneX" / "control.json") << R"({"httpEnabled": true, "port": )" << control << "}";
  std::ofstream(dir / "SorvaneX" / "network.json") << R"({"webPort": )" << listen << "}";
  const std::string controlURL = "http://127.0.0.1:" + std::to_string(control) + "/";
  const std::string listenURL = "http://127.0.0.1:" + std::to_string(listen) + "/";
  // The control server must answer with status 200, while any nonzero status from the listening
  // port counts, zero being taken as no answer at all.
  const auto bothAnswer = [&] { return curl(controlURL).status == 200 && curl(listenURL).status != 0; };

  app::TestShell oldShell, newShell;
  // The old program is held by a unique_ptr so it can be shut down and destroyed partway through,
  // while the new one stays alive to the end.
  auto old = std::make_unique<app::DesktopApp>();
  old->OnStartup(&oldShell);
  ASSERT_TRUE(old->audioEngine());
  publishBus(*old);
  ASSERT_TRUE(waitFor(bothAnswer, 10s)) << "the first program's servers";

  app::DesktopApp fresh;
  fresh.OnStartup(&newShell);
  ASSERT_TRUE(fresh.audioEngine());
  publishBus(fresh);
  const std::string busy = "port " + std::to_string(control) + " busy";
  // While the old program still holds the control port, the new one must report the error text
  // built here, for example "port 41234 busy".
  EXPECT_TRUE(waitFor([&] { return fresh.GetControlInfo().error == busy; }, 10s));
  // Only after the old program has shut down and been destroyed does the test expect both of the
  // new program's servers to answer, with no restart of the new one.
  old->OnShutdown(&oldShell);
  old.reset();

  EXPECT_TRUE(waitFor(bothAnswer, 10s));
  EXPECT_TRUE(fresh.GetControlInfo().running);
  EXPECT_TRUE(fresh.WebStatus().running);
  fresh.OnShutdown(&newShell);
  fs::remove_all(dir);
}

}  // namespace
