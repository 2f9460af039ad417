#include "engine/netaudio_switch.h"

#include <mutex>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/netaudio_directory.h"
#include "engine/netaudio_output.h"
#include "engine/netaudio_recv.h"
#include "engine/stream.h"

namespace engine {

void SetNetEnabled(Engine& e, bool on) {
  std::lock_guard lk(e.mu);
  if (e.netOn.load() == on) return;
  e.netOn.store(on);
  if (on) netDir().ensureStarted();
  for (int index = 0; index < kMaxBuses; ++index) {
    bus* b = e.buses[static_cast<std::size_t>(index)].get();
    if (!b) continue;
    syncNetSender(e, *b);
    if (!(b->cfg.netOut || b->cfg.webOut) || b->cfg.deviceId != kNoDevice) continue;
    // A device-less bus renders on a virtual clock only while network audio is on.
    stopOutput(*b);
    if (!e.suspended) (void)startPlayback(e, index, *b);
  }
  for (auto& [id, ch] : e.channels) {
    if (!ch->cfg.isNet()) continue;
    stopChannelSource(*ch);
    ch->resetMeter();
    // A start error stays with the channel: NetInputs lists it without data.
    if (on) (void)startCapture(e, *ch);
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
