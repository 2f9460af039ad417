// Opening and closing the engine's own device streams (a channel's capture or
// loopback, a bus's playback), with the engine's error texts and the reader
// slot the stream's callback marks its periods in.
//
// Thread contract: control threads under the engine lock; never from a
// device callback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/reclaimer.h"
#include "base/result.h"
#include "platform/pulse/device.h"

namespace engine {

struct Engine;

// deviceId text meaning "no device".
inline constexpr std::string_view kNoDevice = "none";

// Opens and starts a stream. `deviceId` empty: the server's default device
// (for a loopback, the default output's monitor); otherwise the device with
// that identifier text ("device not found: %s"). periodFrames 0 is the device
// layer's default period. `reader` receives a fresh reader slot of the
// engine's reclaimer for the callback. Errors: "<what> init: %w" and
// "<what> start: %w".
base::Result<std::unique_ptr<pulse::Device>> openStream(Engine& e, pulse::DeviceType type,
                                                        const std::string& deviceId,
                                                        std::uint32_t periodFrames,
                                                        pulse::DataCallback cb, void* user,
                                                        base::Reader& reader,
                                                        std::string_view what);

// Stops the stream (its callback has returned when this returns), releases
// it and its reader slot. Nothing for no stream.
void stopStream(std::unique_ptr<pulse::Device>& dev, base::Reader& reader);

}  // namespace engine
