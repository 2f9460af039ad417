// Helpers for records' JSON mappings: missing or null keys read as zero
// values, keys marked "omitted when empty" are written only when set, and
// nothing non-finite is written.
//
// Thread contract: control threads (JSON allocates).
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <vector>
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

// out = obj[key]; a missing or null key leaves out at its zero value.
template <class Obj, class T>
void readField(const Obj& obj, const char* key, T& out) {
  out = T{};
  auto it = obj.find(key);
  if (it == obj.end() || it->second.is_null()) return;
  const auto& v = it->second;
  if constexpr (std::is_same_v<T, std::int64_t>) {
    out = intValue(v);
  } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
    using J = std::decay_t<decltype(v)>;
    for (const auto& e : v.template get_ref<const typename J::array_t&>()) out.push_back(intValue(e));
  } else {
    v.get_to(out);
  }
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
