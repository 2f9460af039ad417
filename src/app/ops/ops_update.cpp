// The page's update operations.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/settings/endpoints.h"
#include "app/update/fx_pack.h"
#include "app/update/self_update.h"
#include "app/desktop/shell.h"
#include "app/update/update_check.h"
#include "base/version.h"

namespace app {

namespace {

std::atomic<bool> updating{false};

std::string programFile() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

nlohmann::json App::CheckForUpdate() {
  auto u = checkForUpdate(loadEndpoints(), base::kProgramVersion);
  return u ? nlohmann::json(*u) : nlohmann::json();
}

void App::InstallUpdate() {
  if (updating.exchange(true)) return;
  std::thread([this] {
    Shell* shell = shellContext();
    SelfUpdateOptions o;
    o.endpoints = loadEndpoints();
    o.publicKey = SORV_UPDATE_PUBKEY;
    o.running = base::kProgramVersion;
    o.program = programFile();
    o.arch = machineArch();
    std::error_code ec;
    o.tempParent = std::filesystem::temp_directory_path(ec).string();
    if (ec) o.tempParent = "/tmp";
    o.emit = [shell](const std::string& phase, const std::string& message) {
      if (shell != nullptr) shell->Emit("update:install", {{"phase", phase}, {"message", message}});
    };
    o.openUrl = [shell](const std::string& url) {
      if (shell != nullptr) shell->OpenURL(url);
    };
    const bool quit = runSelfUpdate(o);
    updating = false;
    if (quit && shell != nullptr) shell->Quit();
  }).detach();
}

void App::removeUpdateLeftovers() {
  if (const std::string p = programFile(); !p.empty()) ::unlink((p + ".old").c_str());
}

}  // namespace app
