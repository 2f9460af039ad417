/*
 * Maps PluginDesc and ParamInfo to and from JSON and turns plug-in text into valid UTF-8. The
 * ordered_json writers fix the key order; the readers fill missing keys with defaults. The plain
 * json writers go through the ordered form, and pluginText round-trips a string through the JSON
 * library to replace invalid bytes.
 */
#include "clap/records.h"

#include <cstring>

namespace clap {

void to_json(nlohmann::ordered_json& j, const PluginDesc& d) {
  j = nlohmann::ordered_json{{"path", d.path}, {"id", d.id}, {"name", d.name}, {"vendor", d.vendor}};
}

void from_json(const nlohmann::ordered_json& j, PluginDesc& d) {
  // j.value gives the default for a missing key; a key present with another type throws.
  d.path = j.value("path", "");
  d.id = j.value("id", "");
  d.name = j.value("name", "");
  d.vendor = j.value("vendor", "");
}

void to_json(nlohmann::ordered_json& j, const ParamInfo& p) {
  j = nlohmann::ordered_json{{"id", p.id},     {"name", p.name},       {"module", p.module},
                             {"min", p.min},   {"max", p.max},         {"default", p.def},
                             {"value", p.value}, {"stepped", p.stepped}, {"text", p.text}};
}

void from_json(const nlohmann::ordered_json& j, ParamInfo& p) {
  // A missing or non-numeric key reads as 0.0.
  auto num = [&](const char* k) { return j.contains(k) && j[k].is_number() ? j[k].get<double>() : 0.0; };
  // Only an unsigned integer is taken; a negative or fractional id reads as 0.
  p.id = j.contains("id") && j["id"].is_number_unsigned() ? j["id"].get<std::uint32_t>() : 0;
  p.name = j.value("name", "");
  p.module = j.value("module", "");
  p.min = num("min");
  p.max = num("max");
  p.def = num("default");
  p.value = num("value");
  p.stepped = j.value("stepped", false);
  p.text = j.value("text", "");
}

// nlohmann::json keeps objects in a sorted map, so the keys come out alphabetically here.
void to_json(nlohmann::json& j, const PluginDesc& d) { j = nlohmann::ordered_json(d); }

void to_json(nlohmann::json& j, const ParamInfo& p) { j = nlohmann::ordered_json(p); }

std::string pluginText(const char* s, std::size_t max) {
  if (s == nullptr) return {};
  // The JSON library's own UTF-8 check replaces what it cannot encode.
  const auto quoted = nlohmann::json(std::string(s, ::strnlen(s, max)))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Parsing the quoted dump strips the quotes and escapes again, leaving the plain repaired
  // string.
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace clap
