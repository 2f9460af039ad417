// What the remote control needs from the engine and the application object,
// and nothing more: the seam between the control code (routes, images,
// controlApply) and the real engine. The application object implements it
// over the engine; tests implement it with a fake.
//
// Thread contract: every method may be called from any thread, several at
// once (HTTP requests, hotkey press tasks). Engine reads and updates take the
// engine lock inside and never hold it across two calls.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The part of a channel's configuration the remote control reads.
struct CtlChannel {
  int id = 0;
  std::string name;
  double faderDB = 0;
  bool mute = false;
};

// The part of a bus's configuration the remote control reads.
struct CtlBus {
  int index = 0;        // 0..15
  std::string device;   // the output device's name
  double faderDB = 0;
  bool mute = false;
};

// Meter levels in dBFS: channels by id (a channel may have none yet), and the
// 16 bus slots.
struct CtlLevels {
  std::map<int, double> channels;
  std::array<double, 16> buses{};
};

// What the state and image routes read, taken together.
struct CtlView {
  std::vector<CtlChannel> channels;
  std::vector<CtlBus> buses;
  CtlLevels levels;
  double stepDB = 1;
};

struct FaderMute {
  double faderDB = 0;
  bool mute = false;
};

// What controlApply answers and the "control:applied" event carries.
struct ControlResult {
  std::string kind;
  int id = 0;
  double faderDB = 0;
  bool mute = false;
};
// Keys in this order: kind, id, faderDB, mute (ordered_json keeps it).
template <class Json>
void to_json(Json& j, const ControlResult& r) {
  j = Json{{"kind", r.kind}, {"id", r.id}, {"faderDB", r.faderDB}, {"mute", r.mute}};
}

class ControlEngine {
 public:
  virtual ~ControlEngine() = default;

  // False before the engine is built and after the audio context failed;
  // every other call then fails with "engine not ready" or answers empty.
  virtual bool ready() const = 0;

  // The control targets in the engine's order.
  virtual std::vector<CtlChannel> channels() const = 0;
  virtual std::vector<CtlBus> buses() const = 0;
  virtual CtlLevels levels() const = 0;

  // Copies the strip's configuration from the engine, lets `edit` compute
  // the new fader and mute from the copy's, sets them in the copy and hands
  // the whole copy to the engine's ordinary update; nothing else changes.
  // Errors: the engine's ("channel %d not found", "bus %d not found"),
  // edit's, or the update's.
  using Edit = std::function<base::Result<FaderMute>(FaderMute current)>;
  virtual base::Result<FaderMute> editChannel(int id, const Edit& edit) = 0;
  virtual base::Result<FaderMute> editBus(int index, const Edit& edit) = 0;

  // The hotkey step in dB (takes the hotkey lock briefly).
  virtual double hotkeyStep() const = 0;

  // channels, buses, levels and hotkeyStep without waiting for a lock:
  // nullopt when the engine or the hotkey lock is busy (either may be held
  // for long, e.g. while a device opens or a hotkey registers).
  virtual std::optional<CtlView> tryView() const = 0;

  // Tells the page a strip's new fader and mute ("control:applied") when
  // the shell context exists; never waits. Of quick changes to one strip
  // the page may see only the last.
  virtual void applied(const ControlResult& r) = 0;
};

// channels, buses, levels and hotkeyStep, each waiting for its lock.
inline CtlView readView(const ControlEngine& e) { return {e.channels(), e.buses(), e.levels(), e.hotkeyStep()}; }

}  // namespace app
