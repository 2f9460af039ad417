// controlApply: the one operation through which hotkeys and the remote
// control change a channel's or a bus's fader or mute.
//
// Thread contract: any thread. Calls are serialised by the control-apply
// lock, so two rapid "up" presses read and write one after the other; inside
// it the hotkey lock (for the step), then the engine lock inside each engine
// call. Page calls do not take it: a page update of the same strip between
// the copy and the update is overwritten (last writer wins).
#pragma once

#include "app/control/control_port.h"
#include "app/control/control_target.h"

#include <string_view>

namespace app {

// Applies the action to the target and tells the page ("control:applied").
// Every failure leaves the strip unchanged and sends no event.
base::Result<ControlResult> controlApply(ControlEngine& engine, std::string_view target, std::string_view action,
                                         double value);

}  // namespace app
