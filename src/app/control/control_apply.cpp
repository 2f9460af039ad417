/*
 * Parses the target, then under one process-wide lock reads the hotkey step and has the engine
 * edit the channel or bus through newFaderMute. The resulting fader and mute go to the engine's
 * applied hook and back to the caller.
 */
#include "app/control/control_apply.h"

#include <mutex>

namespace app {

namespace {
std::mutex controlApplyLock;
}  // namespace

base::Result<ControlResult> controlApply(ControlEngine& engine, std::string_view target, std::string_view action,
                                         double value) {
  // Checked before parsing, so a not-ready engine gives this error even when the target is also
  // malformed.
  if (!engine.ready()) return base::Error{"engine not ready"};
  auto t = parseControlTarget(target);
  if (!t) return t.error();
  std::lock_guard lock(controlApplyLock);
  const double step = engine.hotkeyStep();
  const ControlEngine::Edit edit = [&](FaderMute cur) { return newFaderMute(cur, action, value, step); };
  auto done = t->kind == "ch" ? engine.editChannel(t->id, edit) : engine.editBus(t->id, edit);
  if (!done) return done.error();
  ControlResult r{t->kind, t->id, done->faderDB, done->mute};
  engine.applied(r);
  return r;
}

}  // namespace app
