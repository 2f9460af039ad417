// Effect chains of channels and buses (engine::fxHost): changing one slot at
// a time, and finding the instance in a slot.
//
// Each channel and bus carries a clap::Chain (`fx`) bound to the engine's
// reclaimer: the strip and the render run it inside their reader periods, and
// a replaced or removed instance is closed on a control thread once every
// audio reader has moved on and no control task holds it any more.
//
// Thread contract: control tasks only (never an audio thread or the plug-in
// GUI thread). Set*FXSlot load the plug-in without the engine lock (loading
// waits for the GUI thread) and take the lock to check and publish; the other
// functions take the engine lock themselves. setFXSlotLocked expects it held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "clap/chain.h"
#include "clap/instance.h"
#include "engine/config.h"

namespace engine {

struct Engine;

// The chain of a channel or a bus.
using fxHost = clap::Chain;

// Largest block a plug-in is activated for (frames).
inline constexpr int kFXMaxFrames = 8192;

// Loads (path and id both given) or clears (either empty) slot `slot` of
// channel `id`'s chain. Errors: "channel %d not found", "fx slot %d out of
// range", or the plug-in's load error unchanged; nothing changes then.
base::Result<> SetChannelFXSlot(Engine& e, std::int64_t id, std::int64_t slot,
                                const std::string& path, const std::string& pluginId);
// The same for bus `index`: "bus %d not configured" when the index is
// outside 0..15 or no bus is there.
base::Result<> SetBusFXSlot(Engine& e, std::int64_t index, std::int64_t slot,
                            const std::string& path, const std::string& pluginId);

// The instance in a slot, held open for the caller; null for a missing strip
// or an empty or out-of-range slot.
std::shared_ptr<clap::Instance> ChannelFXSlot(Engine& e, std::int64_t id, std::int64_t slot);
std::shared_ptr<clap::Instance> BusFXSlot(Engine& e, std::int64_t index, std::int64_t slot);

// One slot change with the engine lock held. `loaded` is the plug-in already
// loaded for path and id, or null to remove the slot. The configuration's
// slot list follows the chain: a removal drops its entry (when present), a
// load pads it with empty slots and sets path and id only.
base::Result<> setFXSlotLocked(fxHost& holder, std::vector<FXSlot>& slots, std::int64_t index,
                               const std::string& path, const std::string& pluginId,
                               std::unique_ptr<clap::Instance> loaded);

}  // namespace engine
