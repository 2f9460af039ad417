// Small records the page receives from the application object, with their
// JSON mappings (keys in field order).
//
// Thread contract: plain values.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "dsp/feedback.h"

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

// Whether audio runs: "starting" until start-up has opened the audio
// context or failed to, then "running" or "failed" with the start-up's
// failure text ("audio context failed: <error>").
struct AudioStatusInfo {
  std::string state;
  std::string error;
  bool operator==(const AudioStatusInfo&) const = default;
};

// A channel's feedback suppressor: its switches and its notches (null when
// there are none).
struct FeedbackStateInfo {
  bool on = false;
  bool fixed = false;
  std::optional<std::vector<dsp::FeedbackInfo>> notches;
};

inline void to_json(nlohmann::json& j, const DeviceVolume& v) { j = {{"vol", v.vol}, {"name", v.name}}; }
inline void to_json(nlohmann::json& j, const PowerStateInfo& v) {
  j = {{"eco", v.eco}, {"suspended", v.suspended}};
}
inline void to_json(nlohmann::json& j, const AudioStatusInfo& v) {
  j = {{"state", v.state}, {"error", v.error}};
}
inline void to_json(nlohmann::json& j, const FeedbackStateInfo& v) {
  j = {{"on", v.on}, {"fixed", v.fixed}, {"notches", v.notches ? nlohmann::json(*v.notches) : nlohmann::json()}};
}

}  // namespace app
