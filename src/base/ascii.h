// Case folding of ASCII letters only: identifiers, header names, host names
// and file extensions compare this way whatever the process locale is.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace base {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// s without leading and trailing ASCII white space (space, \t \n \v \f \r).
constexpr std::string_view trimAscii(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace base
