// main::Preset: the whole mixer as one JSON file the user keeps wherever
// they like (channels, buses, cue output, loudness target, hotkeys), with
// its JSON mapping, reading and writing, and "lastpreset.txt", which
// remembers the last preset saved or loaded through a dialog.
//
// Thread contract: plain values; the file functions run on any control
// thread and block on disk I/O.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/hotkey_binding.h"
#include "base/json_fields.h"
#include "base/json_optional.h"
#include "base/result.h"
#include "engine/config.h"

namespace app {

// JSON keys in field order; "cue" is left out when absent, "lufsTarget",
// "hotkeys" and "hotkeyStepDB" when zero or empty.
struct Preset {
  std::int64_t version = 0;  // 1 when written; not checked when read
  std::vector<engine::ChannelConfig> channels;
  std::vector<engine::BusConfig> buses;
  std::optional<engine::CueConfig> cue;
  double lufsTarget = 0;
  std::vector<HotkeyBinding> hotkeys;
  double hotkeyStepDB = 0;
  bool operator==(const Preset&) const = default;
};

template <base::JsonValue J> void to_json(J& j, const Preset& v);
template <base::JsonValue J> void from_json(const J& j, Preset& v);

// Plug-in states make presets large, but not this large.
inline constexpr std::size_t kMaxPresetBytes = 64u << 20;

// The preset a file's text holds, or "invalid preset: " with the file's
// `name` and what is wrong in plain words (json_problem.h): "invalid
// preset: show.json: channels[2].faderDB is text, not a number", "invalid
// preset: show.json is not JSON (line 4)". A preset wider than the mixer
// (preset_limits.h) is refused the same way before any record is built:
// "invalid preset: show.json: channels holds 999000 entries; the mixer
// takes at most 256".
base::Result<Preset> decodePreset(std::string_view text, std::string_view name = "the file");

// The preset in `path`. A read error is passed on unchanged ("open <path>:
// No such file or directory"); content that does not decode is
// refused as by decodePreset, naming the file.
base::Result<Preset> readPreset(const std::string& path);

// The file text of `p`: version 1, two-blank indentation.
std::string encodePreset(Preset p);

// Writes the preset to `path` (atomically; a new file 0644, a replaced one
// keeps its permissions). A file it replaces is kept as "<path>.bak" first,
// so one bad save never costs the user's last mixer; one the user may not
// write is refused as base::replaceUserFile refuses it, and nothing changes.
base::Result<> writePreset(const std::string& path, const Preset& p);

// "lastpreset.txt": the full path alone, no line end. Writing ignores
// failures; reading answers "" for a missing or unreadable file and keeps
// the content untrimmed.
void saveLastPresetPath(const std::string& path);
std::string loadLastPresetPath();

// Where the preset dialogs open: the folder of the remembered preset while
// it exists, else "presets" in the configuration folder (made when
// missing). Never the program's working folder.
std::string presetFolder();

}  // namespace app
