// The settings with which the engine opens every device: 32-bit float at the
// engine rate, a data callback, and per kind of device its type, channels,
// period and how the device is chosen:
//
// | kind            | type                  | channels              | period        | device chosen |
// | channel capture | capture (loopback when isLoopback) | 2        | buffer frames | "" default; else findDeviceID (playback type for loopback) |
// | bus output      | playback              | 2                     | layer default | "" default; else findDeviceID(playback) |
// | cue output      | playback              | 2                     | layer default | findDeviceID(playback); "" or "none": no device |
// | shared capture  | capture               | device's, at least 2  | buffer frames | the identifier the caller found |
// | shared output   | playback              | deviceChannels, ≥ 2   | layer default | findDeviceID(playback); required |
//
// "none" means no device for every kind (the result holds nullptr). A lookup
// failure is returned unwrapped ("device not found: %s"); a device that fails
// to initialise is reported as "<kind> init: %w", one that fails to start is
// uninitialised and reported as "<kind> start: %w" ("capture", "playback",
// "cue playback").
//
// Thread contract: control threads; may be called with the engine lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "engine/context.h"
#include "platform/pulse/device.h"

namespace engine {

enum class DeviceKind { ChannelCapture, BusOutput, CueOutput, SharedCapture, SharedOutput };

struct DeviceOpen {
  DeviceKind kind = DeviceKind::BusOutput;
  std::string deviceId;  // identifier text, "" or "none"
  bool isLoopback = false;                 // channel capture only
  std::optional<pulse::DeviceID> foundId;  // shared capture: chosen by the caller
  std::int64_t sampleRate = 48000;
  std::int64_t bufferFrames = 512;  // capture period
  pulse::DataCallback callback = nullptr;
  void* user = nullptr;
  bool ownLoop = false;  // a loop of its own (pulse::DeviceConfig::ownLoop)
  std::string who;       // names the stream in the diagnostic line ("bus 2")
};

// Opens and starts the device; nullptr (and no error) when there is none.
base::Result<std::unique_ptr<pulse::Device>> openDevice(Context& ctx, const DeviceOpen& req);

}  // namespace engine
