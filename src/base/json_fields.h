// Helpers for records' JSON mappings: missing or null keys read as zero
// values, keys marked "omitted when empty" are written only when set, and
// nothing non-finite is written.
//
// Thread contract: control threads (JSON allocates).
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <type_traits>

namespace base {

template <class J>
concept JsonValue =
    std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>;

// The object of a record (null reads as an empty record); a value of another
// kind throws nlohmann's type_error.
template <JsonValue J>
const typename J::object_t& recordObject(const J& j) {
  static const typename J::object_t empty;
  if (j.is_null()) return empty;
  return j.template get_ref<const typename J::object_t&>();
}

// out = obj[key]; a missing or null key leaves out at its zero value.
template <class Obj, class T>
void readField(const Obj& obj, const char* key, T& out) {
  out = T{};
  auto it = obj.find(key);
  if (it != obj.end() && !it->second.is_null()) it->second.get_to(out);
}

inline double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

// True when a value counts as empty for "omitted when empty".
template <class T>
bool isEmptyValue(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    return v.empty();
  }
}

template <JsonValue J, class T>
void writeUnlessEmpty(J& j, const char* key, const T& v) {
  if (!isEmptyValue(v)) j[key] = v;
}

}  // namespace base
