// main::HotkeyBinding: one global shortcut as the page keeps it and presets
// store it, with its JSON mapping (keys "target", "action", "keys" in this
// order; missing or null keys read as empty).
//
// Thread contract: plain values.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "base/json_fields.h"

namespace app {

struct HotkeyBinding {
  std::string target;  // "ch:<id>" or "bus:<index>"
  std::string action;  // "mute", "up", "down"; others are passed on unchanged
  std::string keys;    // "Ctrl+Alt+KeyM"
  bool operator==(const HotkeyBinding&) const = default;
};

template <base::JsonValue J>
void to_json(J& j, const HotkeyBinding& v) {
  j = J::object();
  j["target"] = v.target;
  j["action"] = v.action;
  j["keys"] = v.keys;
}

template <base::JsonValue J>
void from_json(const J& j, HotkeyBinding& v) {
  const auto& o = base::recordObject(j);
  base::readField(o, "target", v.target);
  base::readField(o, "action", v.action);
  base::readField(o, "keys", v.keys);
}

}  // namespace app
