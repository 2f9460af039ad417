// Channel lifecycle: adding, changing and removing channels, and starting and
// stopping their sources.
//
// Thread contract: AddChannel, UpdateChannel and RemoveChannel are called by
// control tasks and take the engine lock for their whole run. Functions whose
// comment says "caller holds the engine lock" expect `e.mu` held. None may be
// called from an audio thread or a device callback.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "engine/config.h"

namespace engine {

struct Engine;
struct channel;

// Creates a channel from the whole record (its id is assigned here), starts
// its source and publishes it. Answers the new id; a source that cannot start
// leaves the channel silent but added.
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

// Starts the channel's source. Caller holds the engine lock.
base::Result<> startCapture(Engine& e, channel& ch);
// Stops whatever source the channel has. Caller holds the engine lock.
void stopChannelSource(channel& ch);
// Effective mute of every channel from mute and solo. Caller holds the lock.
void updateSolo(Engine& e);

}  // namespace engine
