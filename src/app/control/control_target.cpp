/*
 * Parses target texts and computes a strip's next fader and mute. parseControlTarget splits
 * "kind:id", and newFaderMute applies one action to the current values, with clampFader keeping
 * results within -60 … +6 dB.
 */
#include "app/control/control_target.h"

#include "base/number.h"

#include <algorithm>
#include <cmath>

namespace app {

base::Result<ControlTarget> parseControlTarget(std::string_view t) {
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) return base::errorf("unknown target {}", base::quote(t));
  const std::string_view kind = t.substr(0, colon), rest = t.substr(colon + 1);
  if (kind != "ch" && kind != "bus") return base::errorf("unknown target {}", base::quote(t));
  const auto id = base::parseNumber<int>(rest);
  // The id is not range-checked here; whether it exists is up to the caller.
  if (!id) return base::errorf("bad target id {}", base::quote(rest));
  return ControlTarget{std::string(kind), *id};
}

double clampFader(double dB) {
  if (std::isnan(dB)) return 0;
  return std::clamp(dB, -60.0, 6.0);
}

base::Result<FaderMute> newFaderMute(FaderMute cur, std::string_view action, double value, double step) {
  // Values that are not finite count as 0 dB, so that no infinity reaches
  // the rounding below or the engine.
  if (!std::isfinite(value)) value = 0;
  if (!std::isfinite(cur.faderDB)) cur.faderDB = 0;
  // The negated test also catches NaN, so a step that is 0, negative or NaN becomes 1 dB.
  if (!(step > 0) || !std::isfinite(step)) step = 1;
  if (action == "set") return FaderMute{clampFader(value), cur.mute};
  if (action == "up" || action == "down") {
    // A positive value overrides the step. Example: up with value 0 and step 1.5 from -10 gives
    // -17/2 = -8.5; up 0.3 from 0 gives 0.6, which rounds to 1, so the fader lands on 0.5.
    double change = value > 0 ? value : step;
    if (action == "down") change = -change;
    return FaderMute{clampFader(std::round((cur.faderDB + change) * 2) / 2), cur.mute};
  }
  if (action == "mute") return FaderMute{cur.faderDB, !cur.mute};
  if (action == "mute_on") return FaderMute{cur.faderDB, true};
  if (action == "mute_off") return FaderMute{cur.faderDB, false};
  return base::errorf("unknown action {}", base::quote(action));
}

}  // namespace app
