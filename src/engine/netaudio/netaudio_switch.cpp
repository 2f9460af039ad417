#include "engine/netaudio/netaudio_switch.h"

#include <mutex>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_output.h"
#include "engine/netaudio/netaudio_recv.h"
#include "engine/stream.h"

namespace engine {

void SetNetEnabled(Engine& e, bool on) {
  // Only virtual clocks and network receivers stop and start here: neither
  // waits for the sound server.
  ChangeLock lk(e);
  if (e.netOn.load() == on) return;
  e.netOn.store(on);
  if (on) netDir().ensureStarted();
  for (auto& b : e.buses) {
    if (!b) continue;
    syncNetSender(e, *b);
    if (!(b->cfg.netOut || b->cfg.webOut) || b->cfg.deviceId != kNoDevice) continue;
    // A device-less bus renders on a virtual clock only while network audio is on.
    stopOutput(e, *b, lk.closing());
    b->resetMeter();
    if (!e.suspended) (void)startClockOutput(e, *b);
  }
  for (auto& [id, ch] : e.channels) {
    if (!ch->cfg.isNet()) continue;
    stopChannelSource(e, *ch, lk.closing());
    ch->resetMeter();
    // A start error stays with the channel: NetInputs lists it without data.
    if (on) (void)startNetReceive(e, *ch);
  }
  if (!on) netDir().stop();
}

bool NetBusy(Engine& e) {
  if (!e.netOn.load()) return false;
  std::lock_guard lk(e.mu);
  for (const auto& b : e.buses) {
    if (b && b->net.load()) return true;
  }
  for (const auto& [id, ch] : e.channels) {
    if (ch->net) return true;
  }
  return false;
}

}  // namespace engine
