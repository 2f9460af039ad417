// JSON of an optional value: the value, or null when there is none (the
// page's "a record or null" answers).
//
// Thread contract: control threads (JSON allocates).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

template <class T>
struct nlohmann::adl_serializer<std::optional<T>> {
  template <class J>
  static void to_json(J& j, const std::optional<T>& v) {
    if (v) {
      j = *v;
    } else {
      j = nullptr;
    }
  }
  template <class J>
  static void from_json(const J& j, std::optional<T>& v) {
    if (j.is_null()) {
      v.reset();
    } else {
      v = j.template get<T>();
    }
  }
};
