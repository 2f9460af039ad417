// Global hotkeys: the page's bindings (mute, fader up, fader down of a
// channel or bus) registered with the desktop, one status per binding, and
// the presses run through controlApply. "up" and "down" repeat while the key
// is held: at once, after 350 ms, then every 90 ms until it is let go.
//
// Thread contract: SetHotkeys, SuspendHotkeys and step from any thread (the
// hotkey lock serialises them; it is held while the desktop carries out
// registrations). Presses arrive on the desktop's hotkey thread, which only
// sets the entry's held flag and starts a press task; press tasks take no
// lock of their own (controlApply takes the control-apply lock and, inside
// it, the hotkey lock for the step). The destructor ends every registration
// and waits for running press tasks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/control/control_port.h"
#include "app/settings/hotkey_binding.h"
#include "app/desktop/hotkey_system.h"
#include "base/clock.h"
#include "base/json_fields.h"
#include "base/result.h"
#include "base/task_pool.h"

namespace app {

// The registration result of one binding; error is left out when empty:
// "empty", "invalid", "duplicate", "suspended", "unsupported", "taken",
// "error N", or the desktop's limitation ("wayland"). JSON keys in this
// order: keys, ok, error (ordered_json keeps it).
struct HotkeyStatus {
  std::string keys;
  bool ok = false;
  std::string error;
  bool operator==(const HotkeyStatus&) const = default;
};

template <base::JsonValue J>
void to_json(J& j, const HotkeyStatus& v) {
  j = J::object();
  j["keys"] = v.keys;
  j["ok"] = v.ok;
  base::writeUnlessEmpty(j, "error", v.error);
}

template <base::JsonValue J>
void from_json(const J& j, HotkeyStatus& v) {
  const auto& o = base::recordObject(j);
  base::readField(o, "keys", v.keys);
  base::readField(o, "ok", v.ok);
  base::readField(o, "error", v.error);
}

// Modifier names and one key code joined by "+"; modifiers exactly "Ctrl",
// "Alt", "Shift", "Meta", repeats allowed. Error: "invalid".
base::Result<KeyCombo> parseKeyCombo(std::string_view keys);

class Hotkeys {
 public:
  Hotkeys(HotkeySystem& system, ControlEngine& control, base::Clock& clock);
  ~Hotkeys();
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Replaces the bindings and the step (stored as given), registers every
  // binding anew and answers their statuses, in the bindings' order.
  std::vector<HotkeyStatus> SetHotkeys(std::vector<HotkeyBinding> bindings, double stepDB);
  // on: every registration is removed (statuses kept); off: everything is
  // registered anew. Asking for the state already in force changes nothing.
  std::vector<HotkeyStatus> SuspendHotkeys(bool on);
  // The step for "up" and "down": the stored step, or 1 when it is not above 0.
  double step() const;
  // The bindings as last set.
  std::vector<HotkeyBinding> bindings() const;
  // The same without waiting: nullopt when the hotkey lock is busy.
  std::optional<double> tryStep() const;

 private:
  struct entry {
    HotkeyBinding binding;
    std::atomic<bool> held{false};
    HotkeySystem::Unregister unregister;
    bool repeat = false;
  };

  void unregisterAllLocked();
  void registerAllLocked();
  void press(const std::shared_ptr<entry>& e);
  void apply(const entry& e);

  HotkeySystem& system_;
  ControlEngine& control_;
  base::Clock& clock_;

  mutable std::mutex mu_;  // the hotkey lock
  std::vector<HotkeyBinding> bindings_;
  std::vector<HotkeyStatus> statuses_;
  std::vector<std::shared_ptr<entry>> entries_;
  bool suspended_ = false;
  double step_ = 0;

  std::stop_source stop_;  // ends repeating press tasks at destruction
  base::TaskPool tasks_;   // press tasks
};

}  // namespace app
