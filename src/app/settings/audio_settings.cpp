/*
 * Maps AudioSettings to and from both nlohmann::json and ordered_json, and reads and writes
 * settings.json through the shared JSON-file helpers. The explicit instantiations at the end let
 * the header declare the templates without their bodies.
 */
#include "app/settings/audio_settings.h"

#include "app/settings/json_file.h"
#include "base/atomic_file.h"

namespace app {

template <base::JsonValue J>
void to_json(J& j, const AudioSettings& v) {
  j = J::object();
  j["sampleRate"] = v.sampleRate;
  j["bufferFrames"] = v.bufferFrames;
  j["wakeDB"] = base::finiteOr0(v.wakeDB);
  j["eco"] = v.eco;
  j["winW"] = v.winW;
  j["winH"] = v.winH;
  j["winX"] = v.winX;
  j["winY"] = v.winY;
  j["winPos"] = v.winPos;
  // Written only when true, so a default file never carries the switch the page hides.
  if (v.forcePulse) j["forcePulse"] = true;
}

template <base::JsonValue J>
void from_json(const J& j, AudioSettings& v) {
  const auto& o = base::recordObject(j);
  base::readField(o, "sampleRate", v.sampleRate);
  base::readField(o, "bufferFrames", v.bufferFrames);
  base::readField(o, "wakeDB", v.wakeDB);
  base::readField(o, "eco", v.eco);
  base::readField(o, "winW", v.winW);
  base::readField(o, "winH", v.winH);
  base::readField(o, "winX", v.winX);
  base::readField(o, "winY", v.winY);
  base::readField(o, "winPos", v.winPos);
  base::readField(o, "forcePulse", v.forcePulse);
}

// Every JSON type the templates are used with needs a line here, or linking fails.
template void to_json(nlohmann::json&, const AudioSettings&);
template void to_json(nlohmann::ordered_json&, const AudioSettings&);
template void from_json(const nlohmann::json&, AudioSettings&);
template void from_json(const nlohmann::ordered_json&, AudioSettings&);

std::optional<AudioSettings> loadAudioSettings(const std::filesystem::path& file) {
  return readJsonFile<AudioSettings>(file);
}

base::Result<> saveAudioSettings(const std::filesystem::path& file, const AudioSettings& s) {
  // ordered_json keeps keys in the order to_json sets them; the write replaces the file whole with
  // mode 0644.
  return base::writeFileAtomic(file.string(), indentedJson(nlohmann::ordered_json(s)), 0644);
}

}  // namespace app
