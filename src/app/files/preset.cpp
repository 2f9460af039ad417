/*
 * Maps Preset to and from JSON and moves it between text and disk. decodePreset parses the text,
 * checks the raw document against the mixer's limits, then builds the record. readPreset puts a
 * size-capped read of a regular file in front of decodePreset. writePreset encodes the preset,
 * backs up the file it replaces and writes atomically. The remembered last path chooses the folder
 * presetFolder answers.
 */
#include "app/files/preset.h"

#include <filesystem>

#include "app/files/preset_limits.h"
#include "app/settings/config_dir.h"
#include "app/settings/json_file.h"
#include "base/atomic_file.h"
#include "base/json_parse.h"
#include "base/json_problem.h"
#include "base/regular_file.h"

namespace app {

namespace {

constexpr char kLastPresetFile[] = "lastpreset.txt";
// A path, not a document: anything longer is not ours.
constexpr std::size_t kMaxLastPresetBytes = 64u << 10;

}  // namespace

template <base::JsonValue J>
void to_json(J& j, const Preset& v) {
  j = J::object();
  j["version"] = v.version;
  j["channels"] = v.channels;
  j["buses"] = v.buses;
  if (v.cue) j["cue"] = *v.cue;
  base::writeUnlessEmpty(j, "lufsTarget", base::finiteOr0(v.lufsTarget));
  base::writeUnlessEmpty(j, "hotkeys", v.hotkeys);
  base::writeUnlessEmpty(j, "hotkeyStepDB", base::finiteOr0(v.hotkeyStepDB));
}

template <base::JsonValue J>
void from_json(const J& j, Preset& v) {
  const auto& o = base::recordObject(j);
  base::readField(o, "version", v.version);
  base::readField(o, "channels", v.channels);
  base::readField(o, "buses", v.buses);
  // Reset first, so reading into a used Preset with no "cue" key, or a null one, leaves no earlier
  // cue behind.
  v.cue.reset();
  if (auto it = o.find("cue"); it != o.end() && !it->second.is_null()) {
    // Errors inside the cue carry the "cue" step in their path.
    base::atStep("cue", [&] { v.cue = it->second.template get<engine::CueConfig>(); });
  }
  base::readField(o, "lufsTarget", v.lufsTarget);
  base::readField(o, "hotkeys", v.hotkeys);
  base::readField(o, "hotkeyStepDB", v.hotkeyStepDB);
}

// The templates are defined only here, so both JSON types used elsewhere are instantiated
// explicitly.
template void to_json(nlohmann::json&, const Preset&);
template void to_json(nlohmann::ordered_json&, const Preset&);
template void from_json(const nlohmann::json&, Preset&);
template void from_json(const nlohmann::ordered_json&, Preset&);

base::Result<Preset> decodePreset(std::string_view text, std::string_view name) {
  try {
    const nlohmann::json doc = base::parseJson(text);
    // Runs on the parsed tree before get<Preset>, so an oversized list is refused before records
    // are built.
    checkPresetLimits(doc);
    return doc.get<Preset>();
  } catch (const base::FieldError& e) {
    return base::Error{"invalid preset: " + std::string(name) + ": " + e.path() + " " + e.problem()};
  } catch (const nlohmann::json::exception& e) {
    return base::Error{"invalid preset: " + std::string(name) + " " + base::jsonProblem(e, text)};
  }
}

base::Result<Preset> readPreset(const std::string& path) {
  auto text = base::readRegularFile(path, kMaxPresetBytes);
  if (!text) return text.error();
  // Errors name only the file name, not the whole path.
  return decodePreset(*text, std::filesystem::path(path).filename().string());
}

std::string encodePreset(Preset p) {
  // Taken by value, so setting the version leaves the caller's preset untouched.
  p.version = 1;
  return indentedJson(nlohmann::ordered_json(p));
}

base::Result<> writePreset(const std::string& path, const Preset& p) {
  const std::string text = encodePreset(p);
  // A preset the user may not write is refused before anything changes,
  // its backup included.
  auto mode = base::userFileMode(path, 0644);
  // Checked before the backup, so a refusal changes nothing on disk.
  if (!mode) return mode.error();
  // The backup is a whole copy written like the preset itself, with its
  // permissions; a file that cannot be read as a preset-sized regular file
  // is not backed up (the atomic write below still replaces it only with a
  // whole new one).
  if (auto old = base::readRegularFile(path, kMaxPresetBytes)) {
    // A failed backup ends the save with its error, and the old preset stays in place.
    if (auto b = base::writeFileAtomic(path + ".bak", *old, *mode); !b) return b;
  }
  return base::writeFileAtomic(path, text, *mode);
}

void saveLastPresetPath(const std::string& path) {
  (void)base::writeFileAtomic(configFile(kLastPresetFile).string(), path, 0644);
}

std::string loadLastPresetPath() {
  auto t = base::readRegularFile(configFile(kLastPresetFile).string(), kMaxLastPresetBytes);
  // A missing, unreadable or oversized file gives an empty path.
  return t ? std::move(t).value() : std::string();
}

std::string presetFolder() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Only an absolute remembered path whose folder still exists counts; a relative one would depend
  // on the working folder.
  if (const fs::path last = loadLastPresetPath(); last.is_absolute()) {
    if (fs::is_directory(last.parent_path(), ec)) return last.parent_path().string();
  }
  const fs::path base = configDir();
  if (base.empty()) return {};
  const fs::path dir = base / "presets";
  // Errors go to ec: an existing folder is fine, and the path is answered even when making it
  // failed.
  fs::create_directory(dir, ec);
  return dir.string();
}

}  // namespace app
