#include "engine/snapshots.h"

#include <mutex>

#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/under_lock.h"

namespace engine {

// The records hold only values (lists and tables included), so a plain copy
// shares nothing with the engine.

base::Result<ChannelConfig> ChannelConfigSnapshot(Engine& e, std::int64_t id) {
  std::lock_guard lk(e.mu);
  auto it = e.channels.find(id);
  if (it == e.channels.end()) return base::errorf("channel {} not found", id);
  return it->second->cfg;
}

base::Result<BusConfig> BusConfigSnapshot(Engine& e, std::int64_t index) {
  std::lock_guard lk(e.mu);
  if (index < 0 || index >= kMaxBuses || !e.buses[static_cast<std::size_t>(index)])
    return base::errorf("bus {} not found", index);
  return e.buses[static_cast<std::size_t>(index)]->cfg;
}

std::optional<CueConfig> CueConfigSnapshot(Engine& e) {
  std::lock_guard lk(e.mu);
  if (!e.cue) return std::nullopt;
  return e.cue->cfg;
}

namespace {

// Caller holds the engine lock.
Targets copyTargets(Engine& e) {
  Targets t;
  t.channels.reserve(e.channels.size());
  for (auto& [id, ch] : e.channels) t.channels.push_back(ch->cfg);  // the table is ordered by id
  for (auto& b : e.buses) {
    if (b) t.buses.push_back(b->cfg);
  }
  return t;
}

}  // namespace

Targets ControlTargets(Engine& e) { return *UnderLock(e, true, [&] { return copyTargets(e); }); }

std::optional<Targets> TryControlTargets(Engine& e) { return UnderLock(e, false, [&] { return copyTargets(e); }); }

}  // namespace engine
