#include "engine/shutdown.h"

#include <map>
#include <mutex>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/netaudio_output.h"

namespace engine {

void Close(Engine& e) {
  {
    // Under the lock: an operation that holds it either opened its device
    // already (Shutdown below stops it) or sees the flag.
    std::lock_guard lk(e.mu);
    e.closed.store(true);
  }
  Shutdown(e);
}

void Shutdown(Engine& e) {
  std::lock_guard lk(e.mu);
  for (auto& [id, ch] : e.channels) {
    stopChannelSource(*ch);
    ch->fx.closeAll();
  }
  auto gone = std::move(e.channels);
  e.channels.clear();
  e.publishChannels();
  // Bus renders may still hold the old list for one period.
  for (auto& [id, ch] : gone) e.reclaim.retire(ch.release());

  for (std::size_t b = 0; b < kMaxBuses; ++b) {
    auto& slot = e.buses[b];
    if (!slot) continue;
    e.busUp[b].store(false);
    stopOutput(*slot);
    dropNetSender(*slot);
    slot->fx.closeAll();
    e.reclaim.retire(slot.release());
  }
  // The cue record and its configuration stay; the next SetCue or the
  // watchdog opens the device again.
  stopCueLocked(e);
}

}  // namespace engine
