// Channel lifecycle: adding, changing and removing channels, and starting and
// stopping their sources.
//
// Thread contract: AddChannel, UpdateChannel, RemoveChannel and startCapture
// are called by control tasks without the engine lock; they take it only to
// decide and to change the strips, and wait for the sound server without it
// (device_work.h). Functions whose comment says "caller holds the engine
// lock" expect `e.mu` held. None may be called from an audio thread or a
// device callback.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "engine/config.h"
#include "engine/device_work.h"

namespace engine {

struct Engine;
struct channel;

// Creates a channel from the whole record (its id is assigned here), starts
// its source and publishes it. Answers the new id; a source that cannot start
// leaves the channel silent but added. AddChannel and UpdateChannel wait for
// the server at most pulse::kOpenLimit in all (device_work.h).
base::Result<std::int64_t> AddChannel(Engine& e, ChannelConfig cfg);

// Applies the whole record to the channel named by cfg.id. Only a changed
// source field restarts the source; anything else reaches the audio thread
// without a gap. Errors: "channel %d not found", or the source's start error
// after the whole record was applied.
base::Result<> UpdateChannel(Engine& e, ChannelConfig cfg);

// Stops and removes the channel; an unknown id is no failure.
void RemoveChannel(Engine& e, std::int64_t id);

// An application capture (sckPid) that could not start.
inline constexpr char kAppCaptureFailed[] =
    "Process-Loopback-Quelle konnte nicht starten (braucht PulseAudio oder PipeWire)";

// Starts the source of channel `id` when it has none; nothing when the
// channel is gone, or when it was changed or restarted meanwhile (the change
// starts its own). Takes the device lock; never with the engine lock held.
base::Result<> startCapture(Engine& e, std::int64_t id);
// An opening of a channel's source, planned under the engine lock.
struct capturePlan {
  channel* ch = nullptr;  // the strip its feed reaches once attached
  std::int64_t id = 0;
  std::uint64_t gen = 0;  // the channel's source generation then
  ChannelConfig cfg;
  std::int64_t bufferFrames = 512;
  // The channel, while it still wants this opening. Caller holds the engine lock.
  channel* current(Engine& e) const;
};
// Whether the channel has a source. Caller holds the engine lock.
bool hasSource(const channel& ch);
// Takes whatever source the channel has out of it (into `gone`, which stops
// it once the engine lock is released); openings planned before no longer
// reach the channel. Caller holds the engine lock.
void stopChannelSource(Engine& e, channel& ch, Closing& gone);
// Effective mute of every channel from mute and solo. Caller holds the lock.
void updateSolo(Engine& e);

}  // namespace engine
