/*
 * Maps NetSettings to and from JSON and keeps network.json. loadNetSettings reads the file through
 * readJsonFile. updateNetSettings loads the record, applies the caller's change and rewrites it
 * under one mutex, so concurrent updates run one after another rather than one losing the other's
 * change.
 */
#include "app/settings/net_settings.h"

#include <mutex>

#include "app/settings/config_dir.h"
#include "app/settings/json_file.h"
#include "base/atomic_file.h"
#include "base/json_problem.h"

namespace app {

template <base::JsonValue J>
void to_json(J& j, const NetSettings& v) {
  j = J::object();
  j["enabled"] = v.enabled;
  // awakeAuto is written only when it is set, so a record that never had it still lacks it after
  // the next rewrite.
  if (v.awakeAuto) j["awakeAuto"] = *v.awakeAuto;
  base::writeUnlessEmpty(j, "awakeManual", v.awakeManual);
  base::writeUnlessEmpty(j, "peers", v.peers);
  base::writeUnlessEmpty(j, "webPort", v.webPort);
  base::writeUnlessEmpty(j, "webCode", v.webCode);
}

template <base::JsonValue J>
void from_json(const J& j, NetSettings& v) {
  const auto& o = base::recordObject(j);
  base::readField(o, "enabled", v.enabled);
  // It is reset first, so a record without the key, or with null, reads as unset even into a
  // struct that already held a value.
  v.awakeAuto.reset();
  if (auto it = o.find("awakeAuto"); it != o.end() && !it->second.is_null()) {
    base::atStep("awakeAuto", [&] { v.awakeAuto = it->second.template get<bool>(); });
  }
  base::readField(o, "awakeManual", v.awakeManual);
  base::readField(o, "peers", v.peers);
  base::readField(o, "webPort", v.webPort);
  base::readField(o, "webCode", v.webCode);
}

// The templates are only declared in the header, so these four instantiations are the JSON types
// other files can link against.
template void to_json(nlohmann::json&, const NetSettings&);
template void to_json(nlohmann::ordered_json&, const NetSettings&);
template void from_json(const nlohmann::json&, NetSettings&);
template void from_json(const nlohmann::ordered_json&, NetSettings&);

namespace {
std::mutex netFileMu;  // the network.json lock
}  // namespace

std::filesystem::path netSettingsFile() { return configFile("network.json"); }

NetSettings loadNetSettings(const std::filesystem::path& file) {
  return readJsonFile<NetSettings>(file).value_or(NetSettings{});
}

base::Result<> updateNetSettings(const NetSettingsChange& change, const std::filesystem::path& file) {
  std::lock_guard lk(netFileMu);
  NetSettings s = loadNetSettings(file);
  change(s);
  return base::writeFileAtomic(file.string(), indentedJson(nlohmann::ordered_json(s)), 0600);
}

}  // namespace app
