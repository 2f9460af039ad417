/*
 * Text helpers for the equaliser formats. Lines removes carriage returns into caller-owned storage
 * and returns views into it. The character tests and Trim know ASCII blanks only. The number
 * readers take a comma or a point as decimal separator and refuse non-finite results. ScanNumber
 * marks out a narrow number by hand and leaves the conversion to ReadNumber, which uses
 * base::parseNumber.
 */
#include "dsp/eq_text_scan.h"

#include <cmath>

#include "base/number.h"

namespace dsp::eqtext {

// The views point into storage, which must outlive them unchanged. An empty text gives one empty
// line, and a final line feed adds an empty last line.
std::vector<std::string_view> Lines(std::string_view text, std::string& storage) {
  storage.clear();
  storage.reserve(text.size());
  for (char c : text)
    if (c != '\r') storage.push_back(c);
  std::vector<std::string_view> lines;
  std::string_view rest(storage);
  for (;;) {
    const std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

// Line feeds and carriage returns are not blanks here; Lines has already split or removed them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t SkipBlanks(std::string_view s, std::size_t pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  return pos;
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool HasWordAt(std::string_view s, std::size_t pos, std::string_view word) {
  // The first test keeps the subtraction from underflowing when pos is past the end.
  if (pos > s.size() || s.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[pos + i]) != word[i]) return false;
  return true;
}

static bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool BoundaryAt(std::string_view s, std::size_t pos) {
  const bool before = pos > 0 && isWordChar(s[pos - 1]);
  const bool after = pos < s.size() && isWordChar(s[pos]);
  // True where exactly one side is a word character; the text's ends count as non-word, so pos 0
  // before a letter is a boundary.
  return before != after;
}

std::optional<double> ReadNumber(std::string_view field) {
  std::string buf(field);
  // Only the first comma is changed, so "1,5" reads as 1.5.
  if (const auto comma = buf.find(','); comma != std::string::npos) buf[comma] = '.';
  const auto v = base::parseNumber<double>(buf);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<double> ScanNumber(std::string_view s, std::size_t& pos, bool sign) {
  std::size_t p = pos;
  if (sign && p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  const std::size_t digits = p;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  if (p == digits) return std::nullopt;
  // A separator counts only when a digit follows, so for "12." or "3,x" pos stops on the
  // separator.
  if (p + 1 < s.size() && (s[p] == '.' || s[p] == ',') && s[p + 1] >= '0' && s[p + 1] <= '9') {
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  }
  auto v = ReadNumber(s.substr(pos, p - pos));
  // pos moves only on success.
  if (v) pos = p;
  return v;
}

// Example: 0.25 gives round(2.5)/10 = 0.3, and -0.25 gives -0.3.
double RoundTenth(double v) { return std::round(v * 10.0) / 10.0; }

std::string Shortest(double v) {
  if (!std::isfinite(v)) v = 0;
  char buf[400];
  // With fixed format and no precision, to_chars writes the shortest digits that read back
  // exactly; 400 chars hold any finite double written this way.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace dsp::eqtext
