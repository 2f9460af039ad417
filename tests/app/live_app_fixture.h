// A fixture for end-to-end tests on the private sound server: the
// application started with its engine, its page dispatch table, and a
// private configuration folder that is also the test's folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "support/desktop_app.h"
#include "support/pulse_env.h"
#include "support/test_shell.h"

namespace apptest {

inline std::string deviceIdOf(app::Dispatch& d, const char* list, const std::string& description) {
  auto devs = d.Invoke(list, nlohmann::json::array());
  if (devs.ok())
    for (const auto& dev : *devs)
      if (dev["name"] == description) return dev["id"];
  return "";
}

// The output device (a sink, or with isLoopback its monitor) by description.
inline std::string outputId(app::Dispatch& d, const std::string& description) {
  return deviceIdOf(d, "ListOutputDevices", description);
}

class LiveAppFixture : public ::testing::Test {
 protected:
  explicit LiveAppFixture(const char* tag)
      : dir_(std::filesystem::temp_directory_path() / (std::string("sorv-") + tag + "-" + std::to_string(::getpid()))) {}
  void SetUp() override {
    SORV_NEED_SOUND_SERVER();
    std::filesystem::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    app::BindOperations(d_, a_);
    a_.OnStartup(&shell_);
  }
  void TearDown() override {
    a_.OnShutdown(&shell_);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  app::TestShell shell_;
  app::DesktopApp a_;
  app::Dispatch d_;
};

}  // namespace apptest
