// Device types, sample formats and device records of the audio device layer,
// numbered like the audio library the engine was designed around.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pulse/device_id.h"

namespace pulse {

enum class DeviceType : std::uint32_t { Playback = 1, Capture = 2, Loopback = 4 };

enum class Format : std::uint32_t { Unknown = 0, U8 = 1, S16 = 2, S24 = 3, S32 = 4, F32 = 5 };

struct NativeFormat {
  Format format = Format::Unknown;
  std::uint32_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t flags = 0;
};

// One device as enumeration and information queries return it.
struct DeviceRecord {
  DeviceID id;
  std::string name;  // the server's description
  bool isDefault = false;
  std::vector<NativeFormat> nativeFormats;
  // Where sound goes, for telling feedback paths apart (device lists only):
  // a playback device's sound passes these sinks, itself first, then each
  // master it is a remap of; a capture device records the monitor of the
  // sink in `records` (through its own chain of masters), empty for none.
  std::vector<std::string> through;
  std::string records;
  // A playback device whose monitor is the server's default source (device
  // lists only): what records the default input records this sink.
  bool monitorIsDefault = false;
};

}  // namespace pulse
