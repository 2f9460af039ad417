// The page's update operations.
#include <filesystem>

#include "app/app.h"
#include "app/settings/endpoints.h"
#include "app/update/fx_pack.h"
#include "app/update/self_update.h"
#include "app/update/update_stage.h"
#include "app/desktop/shell.h"
#include "app/update/update_check.h"
#include "base/version.h"

namespace app {

namespace {

// Follows the /proc/self/exe link to the running program's path; any error gives an empty string
// instead of an exception.
std::string programFile() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Falls back to "/tmp" whenever the standard library reports an error finding the temporary
// folder.
std::string tempFolder() {
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec).string();
  return ec ? "/tmp" : t;
}

}  // namespace

// No update found gives a null JSON value; otherwise the update record is converted to JSON.
nlohmann::json App::CheckForUpdate() {
  auto u = checkForUpdate(loadEndpoints(), base::kProgramVersion);
  return u ? nlohmann::json(*u) : nlohmann::json();
}

void App::InstallUpdate() {
  // The run goes to UpdateRuns, which ignores this call while an earlier run is still going.
  updates_.startUpdate([this](std::stop_token stop) {
    Shell* shell = shellContext();
    SelfUpdateOptions o;
    o.endpoints = loadEndpoints();
    o.publicKey = SORV_UPDATE_PUBKEY;
    o.running = base::kProgramVersion;
    o.program = programFile();
    o.arch = machineArch();
    o.tempParent = tempFolder();
    // Passing the run's stop token lets stopUpdate at shut-down cancel runSelfUpdate partway.
    o.stop = stop;
    // The shell pointer is read once and copied into each callback; every callback checks for
    // null, so the run works without a window.
    o.emit = [shell](const std::string& phase, const std::string& message) {
      if (shell != nullptr) shell->Emit("update:install", {{"phase", phase}, {"message", message}});
    };
    o.openUrl = [shell](const std::string& url) {
      if (shell != nullptr) shell->OpenURL(url);
    };
    // Quits only if the update succeeded and no stop came meanwhile, so a shut-down's cancel never
    // triggers a second quit.
    if (runSelfUpdate(o) && !stop.stop_requested()) quitForUpdate();
  });
}

void App::quitForUpdate() {
  Shell* shell = shellContext();
  // Without a shell, nothing is handed over and the program keeps running.
  if (shell == nullptr) return;
  // The new program runs on the cable already.
  cable_.handOver(cableHandOverFile());
  // Quit comes after the hand-over, so the new program already holds the cable when this one
  // closes.
  shell->Quit();
}

void App::startLeftoverRemoval() {
  // The program path and temporary folder are worked out here, on the calling thread, and copied
  // into the removal's thread.
  updates_.startLeftoverRemoval(
      [program = programFile(), temp = tempFolder()](std::stop_token stop) { removeUpdateLeftovers(program, temp, stop); });
}

}  // namespace app
