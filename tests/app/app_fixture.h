// A fixture for the operations that show dialogs: the application with its
// shell context stored and no engine (no sound server), its page dispatch
// table, and a private configuration folder that is also the test's folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"
#include "support/pulse_env.h"

namespace apptest {

inline std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class AppFixture : public ::testing::Test {
 protected:
  explicit AppFixture(const char* tag)
      : dir_(std::filesystem::temp_directory_path() / (std::string("sorv-") + tag + "-" + std::to_string(::getpid()))) {}
  void SetUp() override {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    app::BindOperations(d_, a_);
  }
  void TearDown() override {
    a_.OnShutdown(&shell_);
    std::filesystem::remove_all(dir_);
  }
  // OnStartup with a sound server that is not there: the shell context is
  // stored, the engine is not built.
  void startWithoutEngine() {
    testsupport::ScopedEnv dead("PULSE_SERVER", testsupport::kDeadServer);
    testing::internal::CaptureStdout();
    a_.OnStartup(&shell_);
    testing::internal::GetCapturedStdout();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  app::TestShell shell_;
  app::DesktopApp a_;
  app::Dispatch d_;
};

}  // namespace apptest
