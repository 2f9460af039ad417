#include "engine/bus_ops.h"

#include <mutex>

#include "engine/bus.h"
#include "engine/engine.h"
#include "engine/loop_guard.h"
#include "engine/netaudio_output.h"
#include "engine/render.h"
#include "engine/shared_output.h"
#include "engine/stream.h"
#include "engine/virtual_clock.h"

namespace engine {

namespace {

// Data callback of a bus's own device: one period of the render.
void onPlayback(void* user, float* out, const float* /*in*/, std::uint32_t frames) {
  auto& b = *static_cast<bus*>(user);
  base::Reader::Period period(b.outReader);
  renderBus(*b.owner, b.index, b, std::span<float>(out, 2 * std::size_t{frames}));
}

// A bus whose period is long (plug-ins, a long parametric equaliser) runs on
// a loop of its own, so it cannot delay the devices of a shared loop.
constexpr std::size_t kHeavyPEQSections = 8;
bool heavy(const BusConfig& c) {
  return !c.fxChain.empty() || (c.peqOn && c.peq.size() > kHeavyPEQSections);
}

bool outputChanged(const BusConfig& cur, const BusConfig& next) {
  return cur.deviceId != next.deviceId || cur.outChan != next.outChan ||
         cur.outMono != next.outMono ||
         (next.deviceId == kNoDevice && (cur.netOut != next.netOut || cur.webOut != next.webOut));
}

}  // namespace

base::Result<> SetBus(Engine& e, BusConfig cfg) {
  if (cfg.index < 0 || cfg.index >= kMaxBuses) return base::Error{"bus index out of range"};
  const int index = static_cast<int>(cfg.index);
  std::lock_guard lk(e.mu);
  auto& slot = e.buses[static_cast<std::size_t>(index)];
  const bool restart = !slot || outputChanged(slot->cfg, cfg);
  if (!slot) slot = makeStrip<bus>(e, index);
  bus& b = *slot;
  b.cfg = std::move(cfg);
  b.applyChain();
  // While eco mode suspends the outputs the running mute stays set; the
  // record's mute applies when they resume.
  if (!e.suspended) b.muted.store(b.cfg.mute);
  syncNetSender(e, b);

  base::Result<> result;
  if (restart) {
    stopOutput(b);
    b.resetChain();
    result = startPlayback(e, index, b);
  }
  updateLoopsLocked(e);
  return result;
}

void RemoveBus(Engine& e, std::int64_t index) {
  if (index < 0 || index >= kMaxBuses) return;
  {
    std::lock_guard lk(e.mu);
    auto& slot = e.buses[static_cast<std::size_t>(index)];
    if (!slot) return;
    // Channels stop writing into their rings for this index.
    e.busUp[static_cast<std::size_t>(index)].store(false);
    stopOutput(*slot);
    dropNetSender(*slot);
    slot->fx.closeAll();
    e.reclaim.retire(slot.release());
    updateLoopsLocked(e);
  }
  settleRetired(e);
}

base::Result<> startPlayback(Engine& e, int index, bus& b) {
  auto& up = e.busUp[static_cast<std::size_t>(index)];
  up.store(false);
  b.resetMeter();
  // Without a device the bus runs on a virtual clock while it sends to the
  // network or browsers with network audio on.
  if (b.cfg.deviceId == kNoDevice) {
    if (!(b.cfg.netOut || b.cfg.webOut) || !e.netOn.load()) return {};
    auto reader = e.reclaim.reader();
    if (!reader) return base::Error{"bus " + std::to_string(index) + " output: too many audio threads"};
    b.vclock = std::make_unique<virtualClock>(e, b, std::move(*reader));
    up.store(true);
    return {};
  }
  if (wantsSharedOutput(b.cfg)) return startSharedOutput(e, index, b);
  DeviceOpen req;
  req.kind = DeviceKind::BusOutput;
  req.deviceId = b.cfg.deviceId;
  req.callback = &onPlayback;
  req.user = &b;
  req.ownLoop = heavy(b.cfg);
  req.who = "bus " + std::to_string(index) + " output";
  auto dev = openStream(e, std::move(req), b.outReader);
  if (!dev) return dev.error();
  b.playback = std::move(*dev);
  up.store(true);
  return {};
}

void stopOutput(bus& b) {
  b.vclock.reset();  // joins its task
  releaseSharedOut(*b.owner, b);
  stopStream(b.playback, b.outReader);
}

}  // namespace engine
