#include "engine/bus_ops.h"

#include <mutex>

#include "base/wait_budget.h"
#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/device_work.h"
#include "engine/engine.h"
#include "engine/loop_guard.h"
#include "engine/netaudio/netaudio_output.h"
#include "engine/render.h"
#include "engine/ring.h"
#include "engine/shared_output.h"
#include "engine/stream.h"
#include "engine/virtual_clock.h"

namespace engine {

namespace {

// Data callback of a bus's own device: one period of the render.
void onPlayback(void* user, float* out, const float* /*in*/, std::uint32_t frames) {
  feed::Period period(*static_cast<feed*>(user));
  if (bus* b = period.strip<bus>()) renderBus(*b->owner, b->index, *b, std::span<float>(out, 2 * std::size_t{frames}));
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

base::Result<bool> applyBus(Engine& e, BusConfig cfg) {
  if (cfg.index < 0 || cfg.index >= kMaxBuses) return base::Error{"bus index out of range"};
  const int index = static_cast<int>(cfg.index);
  bool restart = false;
  {
    ChangeLock lk(e);
    auto& slot = e.buses[static_cast<std::size_t>(index)];
    restart = !slot || outputChanged(slot->cfg, cfg);
    if (!slot) {
      slot = makeStrip<bus>(e, index);
      slot->outGen = nextSourceGen(e);
    }
    bus& b = *slot;
    b.cfg = std::move(cfg);
    b.applyChain();
    // While eco mode suspends the outputs the running mute stays set; the
    // record's mute applies when they resume.
    if (!e.suspended) b.muted.store(b.cfg.mute);
    syncNetSender(e, b);
    if (restart) {
      stopOutput(e, b, lk.closing());
      b.resetChain();
    }
    updateLoopsLocked(e);
  }
  return restart;
}

base::Result<> SetBus(Engine& e, BusConfig cfg) {
  base::WaitBudget budget(kOpenBudget);
  const int index = static_cast<int>(cfg.index);
  auto restart = applyBus(e, std::move(cfg));
  if (!restart) return restart.error();
  // The old output has stopped; the new one opens without the engine lock.
  if (!*restart) return {};
  return startPlayback(e, index);
}

void RemoveBus(Engine& e, std::int64_t index) {
  if (index < 0 || index >= kMaxBuses) return;
  {
    ChangeLock lk(e);
    auto& slot = e.buses[static_cast<std::size_t>(index)];
    if (!slot) return;
    // Channels stop writing into their rings for this index.
    stopOutput(e, *slot, lk.closing());
    dropNetSender(*slot);
    slot->fx.closeAll();
    e.reclaim.retire(slot.release());
    updateLoopsLocked(e);
  }
  settleRetired(e);
}

bus* outputPlan::current(Engine& e) const {
  const auto& slot = e.buses[static_cast<std::size_t>(index)];
  return slot && slot->outGen == gen ? slot.get() : nullptr;
}

void outputUp(Engine& e, int index) {
  for (auto& [id, ch] : e.channels) {
    if (ringBuffer* r = ch->rings[static_cast<std::size_t>(index)].load()) r->reprime.store(true);
  }
  e.busUp[static_cast<std::size_t>(index)].store(true);
}

bool hasOutput(const bus& b) { return b.playback || b.sharedOut || b.vclock; }

base::Result<> startClockOutput(Engine& e, bus& b) {
  if (!(b.cfg.netOut || b.cfg.webOut) || !e.netOn.load()) return {};
  auto reader = e.reclaim.reader();
  if (!reader) return base::Error{"bus " + std::to_string(b.index) + " output: too many audio threads"};
  b.vclock = std::make_unique<virtualClock>(e, b, std::move(*reader));
  outputUp(e, b.index);
  return {};
}

base::Result<> startPlayback(Engine& e, int index) {
  auto work = takeDeviceLock(e, "playback");
  if (!work) return work.error();
  outputPlan plan;
  {
    std::lock_guard lk(e.mu);
    bus* b = e.buses[static_cast<std::size_t>(index)].get();
    if (!b || hasOutput(*b)) return {};
    e.busUp[static_cast<std::size_t>(index)].store(false);
    b->resetMeter();
    if (b->cfg.deviceId == kNoDevice) return startClockOutput(e, *b);
    plan = {b, index, b->outGen, b->cfg};
  }
  if (wantsSharedOutput(plan.cfg)) return startSharedOutput(e, plan);
  DeviceOpen req;
  req.kind = DeviceKind::BusOutput;
  req.deviceId = plan.cfg.deviceId;
  req.callback = &onPlayback;
  req.ownLoop = heavy(plan.cfg);
  req.who = "bus " + std::to_string(index) + " output";
  auto s = openStream(e, std::move(req), plan.b);
  if (!s) return s.error();
  ChangeLock lk(e);
  bus* b = plan.current(e);
  if (!b) {
    // Removed, changed or restarted meanwhile: what was opened closes.
    lk.closing().add(std::move(s->dev), std::move(s->f));
    return {};
  }
  b->playback = std::move(s->dev);
  b->outFeed = std::move(s->f);
  b->outFeed->attach();
  outputUp(e, index);
  return {};
}

void stopOutput(Engine& e, bus& b, Closing& gone) {
  b.outGen = nextSourceGen(e);
  e.busUp[static_cast<std::size_t>(b.index)].store(false);
  b.vclock.reset();  // joins its task
  releaseSharedOut(e, b, gone);
  takeOut(b.playback, b.outFeed, gone);
}

}  // namespace engine
