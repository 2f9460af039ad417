// Reading a small JSON file of the configuration folder: a missing,
// unreadable or invalid file, or one that is not a record at all, is no
// record. A field of the wrong kind (a port written as text, a list where a
// switch belongs) reads as zero and the fields beside it keep their values,
// so one hand-edited key never costs the rest of the file, nor, at the
// next read-modify-write, what the file held.
//
// Thread contract: any control thread; blocks on disk I/O.
#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/json_parse.h"
#include "base/json_problem.h"

namespace app {

// The record's key at the head of a field path ("peers" of "peers[2]").
inline std::string headKey(const std::string& path) { return path.substr(0, path.find_first_of(".[")); }

template <class T>
std::optional<T> readJsonFile(const std::filesystem::path& file) {
  // Reading a folder, or a read error half-way, throws from the stream
  // buffer whatever the stream's exception mask says.
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    nlohmann::json j = base::parseJson(in);
    // Each round drops one key that does not read, so the rounds are
    // bounded by the record's own keys.
    for (;;) {
      try {
        return j.template get<T>();
      } catch (const base::FieldError& e) {
        if (!j.is_object() || j.erase(headKey(e.path())) == 0) return std::nullopt;
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Two-blank indentation, as the files are written everywhere.
inline std::string indentedJson(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace app
