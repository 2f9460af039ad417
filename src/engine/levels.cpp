/*
 * Copies meter levels and loop-guard results for callers that poll them. copyLevels reads the
 * atomic levels of every channel and every bus slot, with the engine lock held. Levels waits for
 * that lock, while TryLevels returns nothing when the lock is busy. Loops turns each channel's
 * loop mask into a list of bus indices.
 */
#include "engine/levels.h"

#include <mutex>

#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/under_lock.h"

namespace engine {

namespace {

// Caller holds the engine lock.
StripLevels copyLevels(Engine& e) {
  StripLevels lv;
  for (auto& [id, ch] : e.channels) lv.channels.emplace_hint(lv.channels.end(), id, ch->level.load());
  for (std::size_t b = 0; b < kMaxBuses; ++b) {
    if (const auto& bs = e.buses[b]) {
      lv.buses[b] = bs->level.load();
      lv.gainRed[b] = bs->gainRed.load();
    } else {
      lv.buses[b] = -120;
      lv.gainRed[b] = 0;
    }
  }
  return lv;
}

}  // namespace

StripLevels Levels(Engine& e) { return *UnderLock(e, true, [&] { return copyLevels(e); }); }

std::optional<StripLevels> TryLevels(Engine& e) { return UnderLock(e, false, [&] { return copyLevels(e); }); }

}  // namespace engine

namespace engine {

LoopInfo Loops(Engine& e) {
  LoopInfo li;
  std::lock_guard lk(e.mu);
  for (auto& [id, ch] : e.channels) {
    const std::uint32_t mask = ch->loopMask.load();
    if (mask == 0) continue;
    auto& list = li.channels[id];
    for (std::int64_t b = 0; b < kMaxBuses; ++b) {
      // Bit b set means bus b is blocked for this channel. For example, mask 0b101 gives the list
      // {0, 2}.
      if (mask & (1u << b)) list.push_back(b);
    }
  }
  li.busLoop = e.busLoop.load();
  return li;
}

}  // namespace engine
