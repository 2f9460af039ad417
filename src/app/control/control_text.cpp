/*
 * Compares channel names code point by code point after trimming Unicode white space. Converts
 * UTF-8 to code points after GLib has repaired any invalid bytes.
 */
#include "app/control/control_text.h"

#include <glib.h>

namespace app {

namespace {

std::u32string_view trimmed(const std::u32string& s) {
  std::u32string_view v(s);
  while (!v.empty() && g_unichar_isspace(v.front())) v.remove_prefix(1);
  while (!v.empty() && g_unichar_isspace(v.back())) v.remove_suffix(1);
  return v;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  const std::u32string ua = codePoints(a), ub = codePoints(b);
  const std::u32string_view ta = trimmed(ua), tb = trimmed(ub);
  if (ta.size() != tb.size()) return false;
  for (std::size_t i = 0; i < ta.size(); ++i)
    if (ta[i] != tb[i] && g_unichar_tolower(ta[i]) != g_unichar_tolower(tb[i])) return false;
  return true;
}

std::u32string codePoints(std::string_view utf8) {
  gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
  glong n = 0;
  gunichar* u = g_utf8_to_ucs4_fast(valid, -1, &n);
  std::u32string out(u, u + n);
  g_free(u);
  g_free(valid);
  return out;
}

}  // namespace app
