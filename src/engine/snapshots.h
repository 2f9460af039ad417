// Copies of channel and bus configurations for control code (remote
// control, presets, the application object): the caller owns the copy and
// may change it freely; the engine's own records stay untouched.
//
// Thread contract: control threads; each call takes the engine lock for its
// run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "engine/config.h"

namespace engine {

struct Engine;

// Errors: "channel %d not found".
base::Result<ChannelConfig> ChannelConfigSnapshot(Engine& e, std::int64_t id);
// Errors: "bus %d not found" (index outside 0..15 or an empty slot).
base::Result<BusConfig> BusConfigSnapshot(Engine& e, std::int64_t index);

struct Targets {
  std::vector<ChannelConfig> channels;  // by id, ascending
  std::vector<BusConfig> buses;         // filled slots, by index
};
// The cue output's configuration; nullopt before the first SetCue.
std::optional<CueConfig> CueConfigSnapshot(Engine& e);

// Every channel and every bus in one consistent view.
Targets ControlTargets(Engine& e);
// The same without waiting: nullopt when the engine lock is busy.
std::optional<Targets> TryControlTargets(Engine& e);

}  // namespace engine
