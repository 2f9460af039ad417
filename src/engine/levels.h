// The meter levels the page and the remote control poll.
//
// Thread contract: control threads; takes the engine lock briefly and reads
// the atomic levels the audio threads write.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/engine.h"

namespace engine {

struct StripLevels {
  std::map<std::int64_t, double> channels;  // channel id -> post-fader dBFS
  std::array<double, kMaxBuses> buses{};    // dBFS; -120 for an empty slot
  std::array<double, kMaxBuses> gainRed{};  // limiter reduction dB; 0 for an empty slot
};

StripLevels Levels(Engine& e);
// The same without waiting: nullopt when the engine lock is busy.
std::optional<StripLevels> TryLevels(Engine& e);

}  // namespace engine

namespace engine {

// The loop guard's verdict as the page shows it: for every channel with a
// non-zero mask the ascending bus indices it may not feed, and the mask of
// buses that take part in a loop. Takes the engine lock.
struct LoopInfo {
  std::map<std::int64_t, std::vector<std::int64_t>> channels;
  std::uint32_t busLoop = 0;
};
LoopInfo Loops(Engine& e);

}  // namespace engine
