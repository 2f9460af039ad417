// Numbers in outside text (query strings, file fields, protocol headers)
// read by one rule: an optional sign ('+' or '-'), then what std::from_chars
// reads for the type: decimal digits, and for floating point also a
// fraction, an exponent, "inf" and "nan". A second sign, blanks or an empty
// text are no number. Independent of the locale.
//
// Thread contract: pure functions, any thread; they never allocate.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace base {

// std::from_chars at the start of `s` with the rule above: `ptr` ends the
// number; `ec` is result_out_of_range for one outside T (`value` unchanged),
// invalid_argument with `ptr` at the start when none starts there.
template <class T>
std::from_chars_result readNumber(std::string_view s, T& value) {
  const char* start = s.data();
  if (!s.empty() && s.front() == '+') {
    if (s.size() == 1 || s[1] == '+' || s[1] == '-') return {start, std::errc::invalid_argument};
    s.remove_prefix(1);
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  if (r.ec == std::errc::invalid_argument) r.ptr = start;
  return r;
}

// The whole of `s` as one number; nullopt when it is not exactly one or it
// is outside T.
template <class T>
std::optional<T> parseNumber(std::string_view s) {
  T value{};
  const auto [end, ec] = readNumber(s, value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace base
