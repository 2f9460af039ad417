// Bus lifecycle: creating, changing and removing buses and starting and
// stopping their outputs.
//
// Thread contract: SetBus, RemoveBus and startPlayback are called by control
// tasks without the engine lock; they take it only to decide and to change
// the strips, and wait for the sound server without it (device_work.h).
// Functions whose comment says "caller holds the engine lock" expect `e.mu`
// held. None may be called from an audio thread or a device callback.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "engine/config.h"
#include "engine/device_work.h"

namespace engine {

struct Engine;
struct bus;

// Creates the bus in slot cfg.index or applies the whole record to it. Only a
// changed device, device channel, or (without device) sending switch
// restarts the output. Errors: "bus index out of range" (nothing changes), or
// the output's start error after the whole record was applied. Waits for
// the server at most pulse::kOpenLimit in all (device_work.h).
base::Result<> SetBus(Engine& e, BusConfig cfg);
// SetBus's first half: applies the record under the engine lock and answers
// whether the output must start again (startPlayback), which it leaves to
// the caller; waits for no server.
base::Result<bool> applyBus(Engine& e, BusConfig cfg);

// Stops and removes the bus; an empty slot or an index outside 0..15 is no
// failure.
void RemoveBus(Engine& e, std::int64_t index);

// An opening of a bus's output, planned under the engine lock.
struct outputPlan {
  bus* b = nullptr;       // the strip its feed reaches once attached
  int index = 0;
  std::uint64_t gen = 0;  // the bus's output generation then
  BusConfig cfg;
  // The bus, while it still wants this opening. Caller holds the engine lock.
  bus* current(Engine& e) const;
};

// Starts the output of bus `index` when it has none; nothing when the slot
// is empty, or when the bus was changed or restarted meanwhile (the change
// starts its own). Takes the device lock; never with the engine lock held.
base::Result<> startPlayback(Engine& e, int index);
// Without a device: the virtual clock that renders the bus while it sends to
// the network or to browsers with network audio on (waits for no server).
// Caller holds the engine lock.
base::Result<> startClockOutput(Engine& e, bus& b);
// The output of bus `index` runs from now on: its running flag is set, and
// the channels' rings for it start again from their newest audio at its
// first read (what queued while no output read them is stale, and the new
// output's cycle meets the channels' at a phase of its own). Caller holds
// the engine lock.
void outputUp(Engine& e, int index);
// Whether the bus has an output. Caller holds the engine lock.
bool hasOutput(const bus& b);
// Takes whatever output the bus has out of it (into `gone`, which stops it
// once the engine lock is released) and clears its running flag; openings
// planned before no longer reach the bus. Caller holds the engine lock.
void stopOutput(Engine& e, bus& b, Closing& gone);

}  // namespace engine
