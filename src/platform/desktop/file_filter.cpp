/*
 * Turns one filter's pattern text into case-insensitive globs: the text is cut at each semicolon,
 * each piece loses its surrounding spaces, and each ASCII letter becomes a bracket of both its
 * cases while other characters pass unchanged.
 */
#include "platform/desktop/file_filter.h"

namespace desktop {

std::vector<std::string> filterGlobs(std::string_view patterns) {
  std::vector<std::string> out;
  while (!patterns.empty()) {
    const auto semi = patterns.find(';');
    std::string_view p = patterns.substr(0, semi);
    patterns = semi == std::string_view::npos ? std::string_view() : patterns.substr(semi + 1);
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    if (p.empty()) continue;
    std::string glob;
    for (char c : p) {
      // Lowered first, so "W" and "w" both give "[wW]".
      const char lo = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lo >= 'a' && lo <= 'z') {
        glob += '[';
        glob += lo;
        glob += static_cast<char>(lo - 'a' + 'A');
        glob += ']';
      } else {
        glob += c;
      }
    }
    out.push_back(std::move(glob));
  }
  return out;
}

}  // namespace desktop
