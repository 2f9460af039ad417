#include "engine/shutdown.h"

#include <map>
#include <mutex>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_output.h"

namespace engine {

void Close(Engine& e) {
  {
    // Under the lock: an opening about to publish either sees the flag
    // first or publishes before Shutdown below takes its device out again.
    std::lock_guard lk(e.mu);
    e.closed.store(true);
  }
  // An opening in progress ends (published or closed) before the context
  // can go; later ones see the flag.
  { std::lock_guard work(e.devMu); }
  Shutdown(e);
}

void Shutdown(Engine& e) {
  ChangeLock lk(e);
  for (auto& [id, ch] : e.channels) {
    stopChannelSource(e, *ch, lk.closing());
    ch->fx.closeAll();
  }
  auto gone = std::move(e.channels);
  e.channels.clear();
  e.publishChannels();
  // Bus renders may still hold the old list for one period.
  for (auto& [id, ch] : gone) e.reclaim.retire(ch.release());

  for (auto& slot : e.buses) {
    if (!slot) continue;
    stopOutput(e, *slot, lk.closing());
    dropNetSender(*slot);
    slot->fx.closeAll();
    e.reclaim.retire(slot.release());
  }
  // The cue record and its configuration stay; the next SetCue or the
  // watchdog opens the device again.
  stopCueLocked(e, lk.closing());
}

}  // namespace engine
