// Keep-awake: keeps the computer and the display awake, always (the user's
// manual choice) or automatically while network audio is busy or browsers
// are listening. Re-evaluated every 3 s by Loop and on every page call.
// Every system request is made from one keep-awake thread that lives as
// long as this object.
//
// Automatic keep-awake follows the busy conditions added with addBusyCheck
// (network audio busy, a bus published for listening); each answers false
// while there is no engine.
//
// Thread contract: every method from any thread. The keep-awake lock
// serialises the comparison with the active flag and the hand-over to the
// thread and is held while the thread answers; it takes no other lock.
// "network.json" and the busy checks are read before it is taken.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/awake_requests.h"
#include "base/clock.h"

namespace app {

// The page's view: the two choices and whether a request is in force;
// `via` names the layers that hold it (left out when none).
struct AwakeState {
  bool manual = false;
  bool autoOn = false;  // JSON "auto"
  bool active = false;
  std::string via;
  bool operator==(const AwakeState&) const = default;
};

void to_json(nlohmann::json& j, const AwakeState& v);

class KeepAwake {
 public:
  // `file` names "network.json" (read on every evaluation).
  KeepAwake(AwakeRequests& system, std::function<std::filesystem::path()> file, base::Clock& clock);
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  void addBusyCheck(std::function<bool()> busy);

  // applyAwake: computes the wanted state and, when it differs, hands it to
  // the thread. A refused request leaves the state released (tried again
  // on the next evaluation); a release always counts as done.
  AwakeState Apply();
  // Store the choice in "network.json" (a failure to save is not reported),
  // then Apply.
  AwakeState SetManual(bool on);
  AwakeState SetAuto(bool on);
  // Drops an active request (shut-down).
  void Release();
  // Apply every 3 s, the first time 3 s after the start, until stopped.
  void Loop(std::stop_token stop);

 private:
  struct Wanted {
    bool manual = false;
    bool autoOn = true;
    bool on = false;
  };
  Wanted wanted();
  // Hands one request to the thread and waits for its answer.
  base::Result<std::string> handOver(bool keep);
  void thread(std::stop_token stop);

  AwakeRequests& system_;
  const std::function<std::filesystem::path()> file_;
  base::Clock& clock_;

  std::mutex busyMu_;
  std::vector<std::function<bool()>> busy_;

  std::mutex mu_;  // the keep-awake lock
  bool active_ = false;
  std::string via_;

  // The unbuffered hand-over to the keep-awake thread.
  std::mutex slotMu_;
  std::condition_variable_any slotCv_;
  std::optional<bool> request_;
  std::optional<base::Result<std::string>> reply_;
  std::jthread thread_;  // last: started after everything above exists
};

}  // namespace app
