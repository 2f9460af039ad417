// The cue output and pre-fader listening as the page sets them. Each
// forwards to the engine, which takes its own lock.
#include "app/app.h"
#include "app/ops/on_engine.h"
#include "engine/cue.h"

namespace app {

base::Result<> App::SetCue(engine::CueConfig cfg) {
  return onEngine(needEngine(), [&](engine::Engine& e) { return engine::SetCue(e, std::move(cfg)); });
}

base::Result<> App::SetChannelPFL(std::int64_t id, bool on) {
  return onEngine(needEngine(), [&](engine::Engine& e) { engine::SetChannelPFL(e, id, on); });
}

base::Result<> App::ClearPFL() {
  return onEngine(needEngine(), [](engine::Engine& e) { engine::ClearPFL(e); });
}

}  // namespace app
