// The watchdog: one background task of the engine that keeps the mix running
// without the operator. Every 2 s it refreshes the loop guard's device
// snapshot, closes inputs and outputs (the cue among them) whose device left
// the device lists, reopens devices, application captures and network
// receivers that died, failed to start or came back (an output only once it
// has been listed again for 3 s), restarts every stream
// when xruns keep piling up (with a back-off), suspends the outputs after a
// quiet minute in eco mode and resumes them on signal, and frees what the
// audio threads let go of.
// Besides the tick, the server's device-change events refresh the loop
// guard at once.
//
// Thread contract: Watchdog::cycle runs on one control thread at a time
// (the task's, or a test's); it takes the engine lock only around the
// device checks, and stops and reopens devices without it (device_work.h).
// StartWatchdog's stop function: any control thread, once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace engine {

struct Engine;
struct LoopDevices;
class Closing;

inline constexpr auto kWatchEvery = std::chrono::seconds(2);

class Watchdog {
 public:
  // Sources by channel id and source generation.
  using Sources = std::set<std::pair<std::int64_t, std::uint64_t>>;

  // Starts its eco timing now (the first quiet minute counts from here).
  Watchdog(Engine& e, base::Clock& clock);
  // One cycle at the clock's current time.
  void cycle();

 private:
  using time_point = base::Clock::time_point;
  using seconds = std::chrono::seconds;
  // How an output's device was seen in the device lists.
  struct Seen {
    std::string id;  // the device the record below is about
    bool absent = false;
    std::optional<time_point> since;  // listed again since
  };
  enum class Listing { Missing, Settling, Usable };
  // What a cycle starts again once the engine lock is released.
  struct Reopen {
    std::vector<std::int64_t> channels;
    std::vector<std::pair<int, std::string>> buses;  // index, device id
    std::optional<std::string> cue;                  // device id
    bool haveSnapshot = false;
  };
  // Application captures whose program runs again under another process
  // (the server is asked without the engine lock).
  Sources movedApps();
  // The output checks under the engine lock, `snap` the usable device
  // snapshot or none; true when an output returned. What died goes into
  // `gone`, what must start again into `todo`.
  bool checkDevices(const LoopDevices* snap, time_point now, Closing& gone, Reopen& todo);
  void checkCue(const LoopDevices* snap, time_point now, bool& returned, Closing& gone, Reopen& todo);
  void reopen(const Reopen& todo);
  // Bookkeeping of one output's device: missing from the snapshot, back for
  // less than the settle time, or usable (`returned` set when it is accepted
  // back in this cycle). Without a snapshot every device is usable.
  Listing listing(Seen& s, const std::string& deviceId, const LoopDevices* snap, time_point now,
                  bool& returned);
  // A start that failed because the device is gone counts as missing.
  void noteFailedStart(Seen& s, const std::string& deviceId, bool haveSnapshot);
  void selfHeal(time_point now);
  void eco(time_point now, bool suspended);
  // `since` is set and more than `d` ago.
  static bool olderThan(const std::optional<time_point>& since, time_point now, seconds d);

  Engine& e_;
  base::Clock& clock_;
  std::optional<time_point> lastHeal_;
  int healCount_ = 0;
  seconds backoff_{30};
  int run_ = 0;
  std::int64_t prevDrops_ = 0, prevUnderruns_ = 0;
  std::optional<time_point> graceUntil_, returnedAt_;
  bool healedInGrace_ = false;
  time_point lastLoud_;
  std::array<Seen, 16> buses_{};
  Seen cue_;
};

// Refreshes the loop guard once, then runs Watchdog cycles every kWatchEvery
// on a task of its own (the first 2 s after the start) and refreshes the
// loop guard whenever the server reports a device change. The returned
// function stops both and waits for them; call it once, before the engine
// shuts down.
std::function<void()> StartWatchdog(Engine& e, base::Clock& clock = base::systemClock());

}  // namespace engine
