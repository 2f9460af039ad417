// Helpers for records' JSON mappings: missing or null keys read as zero
// values, keys marked "omitted when empty" are written only when set, and
// nothing non-finite is written. A field that does not read throws a
// FieldError naming its path (json_problem.h).
//
// Thread contract: control threads (JSON allocates).
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>
#include <type_traits>

#include "base/json_problem.h"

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
  if (!j.is_object()) wrongKind("object", j);
  return j.template get_ref<const typename J::object_t&>();
}

template <class T>
inline constexpr bool isVector = false;
template <class E, class A>
inline constexpr bool isVector<std::vector<E, A>> = true;

// A 64-bit integer from a JSON number. A fraction is cut off; a number
// beyond the integer's range is an out_of_range error (nlohmann's own
// conversion would be undefined behaviour there).
template <JsonValue J>
std::int64_t intValue(const J& v) {
  if (v.is_number_float()) {
    const double d = v.template get<double>();
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
      throw nlohmann::json::out_of_range::create(406, "number out of range", &v);
    }
    return static_cast<std::int64_t>(d);
  }
  if (v.is_number_unsigned() && v.template get<std::uint64_t>() > INT64_MAX) {
    throw nlohmann::json::out_of_range::create(406, "number out of range", &v);
  }
  return v.template get<std::int64_t>();  // a type_error for other kinds
}

// out = obj[key]; a missing or null key leaves out at its zero value. A
// list is read entry by entry, so an error names the entry ("[2]").
template <class Obj, class T>
void readField(const Obj& obj, const char* key, T& out) {
  out = T{};
  auto it = obj.find(key);
  if (it == obj.end() || it->second.is_null()) return;
  const auto& v = it->second;
  atStep(key, [&] {
    if constexpr (std::is_same_v<T, std::int64_t>) {
      out = intValue(v);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      const std::int64_t n = intValue(v);
      if (n < std::numeric_limits<T>::min() || n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        throw nlohmann::json::out_of_range::create(406, "number out of range", &v);
      }
      out = static_cast<T>(n);
    } else if constexpr (isVector<T>) {
      using E = typename T::value_type;
      if (!v.is_array()) wrongKind("array", v);
      for (std::size_t i = 0; i < v.size(); i++) {
        atStep("[" + std::to_string(i) + "]", [&] {
          if constexpr (std::is_same_v<E, std::int64_t>) {
            out.push_back(intValue(v[i]));
          } else {
            out.push_back(v[i].template get<E>());
          }
        });
      }
    } else {
      v.get_to(out);
    }
  });
}

// The string at key of an object from outside (a feed, a release record),
// or "" when it is missing or not a string.
template <JsonValue J>
std::string stringOrEmpty(const J& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->template get<std::string>() : std::string();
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
