// The engine's own device streams (a channel's capture or loopback, a bus's
// playback) together with the reader slot in which the stream's callback
// marks its periods, so that what the callback reads is reclaimed safely.
//
// Thread contract: control threads under the engine lock; never from a
// device callback.
#pragma once

#include <memory>
#include <string_view>

#include "base/reclaimer.h"
#include "base/result.h"
#include "engine/device_open.h"
#include "platform/pulse/device.h"

namespace engine {

struct Engine;

// deviceId text meaning "no device".
inline constexpr std::string_view kNoDevice = "none";

// Opens and starts the device of `req` (device_open.h: texts and choice of
// device) at the engine's rate and capture period. On success `reader` holds
// a fresh reader slot of the engine's reclaimer for the callback; nullptr
// (and no error) for "none".
base::Result<std::unique_ptr<pulse::Device>> openStream(Engine& e, DeviceOpen req,
                                                        base::Reader& reader);

// Stops the stream (its callback has returned when this returns), then
// releases it and its reader slot. Nothing for no stream.
void stopStream(std::unique_ptr<pulse::Device>& dev, base::Reader& reader);

}  // namespace engine
