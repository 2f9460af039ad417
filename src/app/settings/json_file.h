// Reading a small JSON file of the configuration folder: a missing,
// unreadable or invalid file, or one whose content does not decode as the
// record, is no record at all.
//
// Thread contract: any control thread; blocks on disk I/O.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <exception>
#include <optional>

#include "base/json_parse.h"

namespace app {

template <class T>
std::optional<T> readJsonFile(const std::filesystem::path& file) {
  // Reading a folder, or a read error half-way, throws from the stream
  // buffer whatever the stream's exception mask says.
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return base::parseJson(in).template get<T>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Two-blank indentation, as the files are written everywhere.
inline std::string indentedJson(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace app
