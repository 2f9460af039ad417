// Control targets and the fader/mute arithmetic shared by hotkeys and the
// remote control: a target text names a channel ("ch:<id>") or a bus
// ("bus:<index>"); an action sets, steps or mutes.
//
// Thread contract: pure functions, any thread.
#pragma once

#include "app/control/control_port.h"
#include "base/result.h"

#include <string>
#include <string_view>

namespace app {

struct ControlTarget {
  std::string kind;  // "ch" or "bus"
  int id = 0;        // channel id or bus index
};

// Errors "unknown target %q", "bad target id %q".
base::Result<ControlTarget> parseControlTarget(std::string_view t);

// Not a number gives 0; otherwise limited to −60 … +6 dB.
double clampFader(double dB);

// The fader and mute after an action ("set", "up", "down", "mute",
// "mute_on", "mute_off"); steps land on the 0.5 dB grid. Error
// "unknown action %q".
base::Result<FaderMute> newFaderMute(FaderMute current, std::string_view action, double value, double step);

}  // namespace app
