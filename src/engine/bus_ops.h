// Bus lifecycle: creating, changing and removing buses and starting and
// stopping their outputs.
//
// Thread contract: SetBus and RemoveBus are called by control tasks and take
// the engine lock for their whole run. Functions whose comment says "caller
// holds the engine lock" expect `e.mu` held. None may be called from an audio
// thread or a device callback.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "engine/config.h"

namespace engine {

struct Engine;
struct bus;

// Creates the bus in slot cfg.index or applies the whole record to it. Only a
// changed device, device channel, or (without device) sending switch
// restarts the output. Errors: "bus index out of range" (nothing changes), or
// the output's start error after the whole record was applied.
base::Result<> SetBus(Engine& e, BusConfig cfg);

// Stops and removes the bus; an empty slot or an index outside 0..15 is no
// failure.
void RemoveBus(Engine& e, std::int64_t index);

// Starts the bus's output. Caller holds the engine lock.
base::Result<> startPlayback(Engine& e, int index, bus& b);
// Stops whatever output the bus has. Caller holds the engine lock.
void stopOutput(bus& b);

}  // namespace engine
