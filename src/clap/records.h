// Records the plug-in host hands to the application and the page, with their
// JSON mapping (keys in the documented order).
//
// Threads: plain values.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace clap {

// One plug-in found by the scan.
struct PluginDesc {
  std::string path;  // search folder joined with the path below it
  std::string id;
  std::string name;
  std::string vendor;
  bool operator==(const PluginDesc&) const = default;
};

// One visible parameter of an instance.
struct ParamInfo {
  std::uint32_t id = 0;
  std::string name;
  std::string module;
  double min = 0, max = 0, def = 0, value = 0;
  bool stepped = false;
  std::string text;  // the plug-in's display text for value, empty when none
};

void to_json(nlohmann::ordered_json& j, const PluginDesc& d);
void from_json(const nlohmann::ordered_json& j, PluginDesc& d);
void to_json(nlohmann::ordered_json& j, const ParamInfo& p);
void from_json(const nlohmann::ordered_json& j, ParamInfo& p);
// The same for the page's calls (keys then in the table's order).
void to_json(nlohmann::json& j, const PluginDesc& d);
void to_json(nlohmann::json& j, const ParamInfo& p);

// Text a plug-in handed us, at most max bytes up to its first zero byte, as
// valid UTF-8 (invalid bytes become U+FFFD) so it can travel as JSON. A null
// pointer gives the empty text.
std::string pluginText(const char* s, std::size_t max = 4096);

// A number a plug-in reported, with non-finite values as 0.
inline double finiteOr0(double v) { return v - v == 0 ? v : 0; }

}  // namespace clap
