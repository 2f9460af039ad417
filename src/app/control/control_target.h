// Control targets and the fader/mute arithmetic shared by hotkeys and the
// remote control: a target text names a channel ("ch:<id>") or a bus
// ("bus:<index>"); an action sets, steps or mutes.
//
// Thread contract: pure functions, any thread.
#pragma once

#include "app/control/control_port.h"
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace app {

struct ControlTarget {
  std::string kind;  // "ch" or "bus"
  int id = 0;        // channel id or bus index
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

// Errors "unknown target %q", "bad target id %q".
base::Result<ControlTarget> parseControlTarget(std::string_view t);

// Not a number gives 0; otherwise limited to −60 … +6 dB.
double clampFader(double dB);

// The fader and mute after an action ("set", "up", "down", "mute",
// "mute_on", "mute_off"); steps land on the 0.5 dB grid. Error
// "unknown action %q".
base::Result<FaderMute> newFaderMute(FaderMute current, std::string_view action, double value, double step);

}  // namespace app
