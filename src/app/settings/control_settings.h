// The remote control's settings ("control.json" in the configuration folder)
// and the status answered to the page.
//
// Thread contract: plain records and functions, any thread. The file is
// written without a lock: concurrent saves may interleave (last writer wins),
// but each replaces the file whole.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace app {

constexpr int kDefaultControlPort = 8775;

struct ControlSettings {
  bool httpEnabled = false;
  int port = kDefaultControlPort;  // any value outside 1..65535 becomes 8775
  bool allowLAN = false;           // listen on "0.0.0.0" instead of "127.0.0.1"
  bool operator==(const ControlSettings&) const = default;
};

// Keys in this order, none omitted: httpEnabled, port, allowLAN.
template <class Json>
void to_json(Json& j, const ControlSettings& s) {
  j = Json{{"httpEnabled", s.httpEnabled}, {"port", s.port}, {"allowLAN", s.allowLAN}};
}
// Keys are matched ignoring case; a key that is missing, null or of the
// wrong type keeps its value in s; the port is then brought into range.
void readControlSettings(const nlohmann::json& j, ControlSettings& s);
void from_json(const nlohmann::json& j, ControlSettings& s);

// The defaults, overwritten by what the file holds when it reads and decodes.
ControlSettings loadControlSettings(const std::filesystem::path& file);

// Two-blank indented JSON written next to the file (".tmp" appended),
// flushed to disk and moved over it; failures are ignored and skip the move.
void saveControlSettings(const std::filesystem::path& file, const ControlSettings& s);

struct ControlInfo {
  ControlSettings settings;  // the settings last applied
  bool running = false;
  std::string addr;          // listener's local address; empty when not running
  std::string error;         // the last start failure; omitted when empty
  std::vector<std::string> lanIPs;  // null when empty
};

template <class Json>
void to_json(Json& j, const ControlInfo& i) {
  j = Json{{"settings", i.settings}, {"running", i.running}, {"addr", i.addr}};
  if (!i.error.empty()) j["error"] = i.error;
  j["lanIPs"] = i.lanIPs.empty() ? Json() : Json(i.lanIPs);
}

}  // namespace app
