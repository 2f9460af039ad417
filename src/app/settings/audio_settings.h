// main::AudioSettings: the record of "settings.json" and of the page's
// audio-settings dialog, with its JSON mapping (keys in field order, none
// omitted but forcePulse, which is written only when true; missing or null
// keys read as zero), and reading and writing the file.
//
// Thread contract: plain values; the file functions run on any control
// thread and block on disk I/O. The file has no lock: concurrent writers
// each leave a whole file and the last one wins.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/json_fields.h"
#include "base/result.h"

namespace app {

struct AudioSettings {
  std::int64_t sampleRate = 0;    // written for information, never applied
  std::int64_t bufferFrames = 0;  // capture period; 0 means unchanged
  double wakeDB = 0;              // eco mode's wake level
  bool eco = false;               // written for information, never applied
  std::int64_t winW = 0, winH = 0;  // outer window size
  std::int64_t winX = 0, winY = 0;  // window position
  bool winPos = false;              // winX and winY are valid
  // Devices on libpulse even when the server is PipeWire (otherwise they
  // run natively in its graph). Read at start; the page does not show it.
  bool forcePulse = false;
  bool operator==(const AudioSettings&) const = default;
};

template <base::JsonValue J> void to_json(J& j, const AudioSettings& v);
template <base::JsonValue J> void from_json(const J& j, AudioSettings& v);

// The file's record; nullopt when it is missing, unreadable or not a
// record. A field of the wrong kind reads as zero, the others keep their
// values.
std::optional<AudioSettings> loadAudioSettings(const std::filesystem::path& file);

// Writes the record, indented by two blanks, with mode 0644, atomically.
base::Result<> saveAudioSettings(const std::filesystem::path& file, const AudioSettings& s);

}  // namespace app
