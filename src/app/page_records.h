// Small records the page receives from the application object, with their
// JSON mappings (keys in field order).
//
// Thread contract: plain values.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace app {

// A device's output volume; this platform has none ({-1, ""}).
struct DeviceVolume {
  double vol = 0;
  std::string name;
  bool operator==(const DeviceVolume&) const = default;
};

// The engine's power mode (eco: mode 1) and whether its outputs are
// suspended by eco mode.
struct PowerStateInfo {
  bool eco = false;
  bool suspended = false;
  bool operator==(const PowerStateInfo&) const = default;
};

inline void to_json(nlohmann::json& j, const DeviceVolume& v) { j = {{"vol", v.vol}, {"name", v.name}}; }
inline void to_json(nlohmann::json& j, const PowerStateInfo& v) {
  j = {{"eco", v.eco}, {"suspended", v.suspended}};
}

}  // namespace app
