// The remote-control HTTP server: started at program start when enabled,
// restarted by the page's SetControlSettings, status for GetControlInfo.
//
// Thread contract: every method may be called from any control thread (never
// from an HTTP server thread). The control-server lock is held across the
// whole of apply (graceful stop of the old server, at most 1 s, and the new
// listen) and across info; it nests no other lock of the remote control.
#pragma once

#include "app/control/control_img_hold.h"
#include "app/control/control_port.h"
#include "app/settings/control_settings.h"
#include "base/http_server.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/work_queue.h"

namespace app {

class ControlServer {
 public:
  // Reads (meter images, and the state while a lock is busy) and actions
  // waiting beyond those being served; more get 503.
  static constexpr std::size_t kReadQueue = 16;
  static constexpr std::size_t kActionQueue = 16;

  // settingsFile: "control.json" in the configuration folder, looked up on
  // every read and write (the folder follows the environment, as for every
  // other settings file).
  using SettingsFile = std::function<std::filesystem::path()>;
  ControlServer(ControlEngine& engine, SettingsFile settingsFile);
  ControlServer(ControlEngine& engine, std::filesystem::path settingsFile);
  ~ControlServer();  // stops a running server
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // controlStartup: applies the settings stored in `file` (run as a
  // background task; the caller looks the file up, so the task itself
  // creates no folder). Once the page has set settings, theirs are newer
  // than anything this task read, and it applies nothing. A busy port is
  // tried again for up to `bindRetry` (until stopped): after an update the
  // program it replaced holds the port until it has quit.
  void Startup(const std::filesystem::path& file, std::stop_token stop = {},
               std::chrono::milliseconds bindRetry = std::chrono::seconds(10));
  // GetControlInfo.
  ControlInfo Info();
  // SetControlSettings: port brought into range, stored, applied; the new status.
  ControlInfo SetSettings(ControlSettings s);
  // controlHTTPApply: stops a running server; starts one when enabled. A
  // listen failure leaves it stopped with the error "port %d busy".
  void Apply(const ControlSettings& s);

 private:
  ControlEngine& engine_;
  const SettingsFile file_;
  PeakHold hold_;
  std::atomic<int> port_{kDefaultControlPort};  // the overview reads it without the lock

  void applyLocked(const ControlSettings& s);

  std::mutex mu_;  // the control-server lock, guarding what follows
  bool pageSet_ = false;  // SetSettings has run
  ControlSettings applied_;
  std::unique_ptr<base::http::Server> server_;
  std::string addr_, error_;

  // Requests that may wait for the engine, hotkey or control-apply lock, or
  // draw for long, run on two threads each, never on the server's I/O
  // threads nor on a thread of their own: a flood of them waits here (or is
  // refused) instead of starting threads without end and taking the
  // processor from the mixer. Reads and actions queue apart, so that a flood
  // of actions refuses no one's state or images, and the other way round.
  // Last: they are ended first, while what their requests use still exists.
  base::WorkQueue reads_{"control reads", 2, kReadQueue};
  base::WorkQueue actions_{"control actions", 2, kActionQueue};
};

}  // namespace app
