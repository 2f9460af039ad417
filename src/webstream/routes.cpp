/*
 * Reads request text into decisions and writes answer text to fit where it goes. A path becomes a
 * route kind with a bus number, and a Cookie header yields one cookie value. Outgoing values are
 * entity-escaped for pages, percent-encoded for cookies, or stripped of control bytes for headers.
 * Every function keeps no state and builds its result in one pass over its input.
 */
#include "webstream/routes.h"

#include <openssl/crypto.h>

#include <vector>

#include "base/number.h"
#include "base/url.h"

namespace webstream {

namespace {

// The number of "b/N": decimal, an optional sign, leading zeros allowed.
bool busNumber(std::string_view s, int& n) {
  const auto v = base::parseNumber<long long>(s);
  // A part that parseNumber rejects makes the whole path NotFound.
  if (!v) return false;
  // Numbers far outside any bus name none; keep them out of int's range.
  n = *v < -1000 || *v > 1000 ? 0 : static_cast<int>(*v);
  return true;
}

}  // namespace

// Example: "/b/3/live/" loses its outer slashes to "b/3/live", splits into "b", "3" and "live",
// and gives Live for bus 3; "/b/3" gives Player.
Route route(std::string_view path) {
  constexpr std::string_view kAssets = "/assets/";
  // Checked before any slash is trimmed, so only a path starting with exactly "/assets/" is an
  // asset; the whole rest, slashes included, is the file name.
  if (path.starts_with(kAssets)) return {Route::Asset, std::string(path.substr(kAssets.size())), 0};
  if (path == "/") return {Route::List, "", 0};
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> parts;
  // After the third part the remainder stays in the last one, so "b/3/live/x" has "live/x" as its
  // third part and matches no stream name.
  while (parts.size() < 3) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  Route r;
  // An empty or slash-only path leaves a single empty part and is NotFound.
  if (parts.size() < 2 || parts[0] != "b" || !busNumber(parts[1], r.number)) return {};
  if (parts.size() == 2) r.kind = Route::Player;
  else if (parts[2] == "live") r.kind = Route::Live;
  else if (parts[2] == "radio.mp3") r.kind = Route::Radio;
  // A third part that matches no name keeps the default NotFound kind, even though number was
  // already filled in.
  return r;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  // The unescaped size is a lower bound on the result.
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool codeMatches(std::string_view code, std::string_view given) {
  // Unequal lengths return at once, so only the length shows in the timing; for equal lengths
  // CRYPTO_memcmp takes the same time wherever the bytes differ. Two empty strings match, so
  // callers test for an empty code first.
  return code.size() == given.size() && CRYPTO_memcmp(code.data(), given.data(), code.size()) == 0;
}

std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    // Leading spaces are dropped and the name must equal `name` byte for byte; a pair without '='
    // is skipped. Example: "a=1; sovk=\"x\"" gives "x".
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string_view v = pair.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // A value that fails to decode counts as empty rather than falling through to a later cookie
    // of the same name.
    return base::pathUnescape(v).value_or("");
  }
  return "";
}

std::string codeCookie(std::string_view code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string v;
  for (unsigned char c : code) {
    // Letters, digits and "-._~" pass; every other byte becomes '%' and two uppercase hex digits,
    // so a space turns into "%20" and no ';' or control byte reaches the header.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      v += static_cast<char>(c);
    } else {
      v += '%';
      v += kHex[c >> 4];
      v += kHex[c & 15];
    }
  }
  return "sovk=" + v + "; Path=/; Max-Age=2592000; SameSite=Lax";
}

std::string proofCookie(std::string_view proof) {
  // The proof goes in unencoded; HttpOnly keeps it from page scripts, which the code cookie is
  // not.
  return "sovp=" + std::string(proof) + "; Path=/; Max-Age=2592000; SameSite=Lax; HttpOnly";
}

std::string headerText(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Bytes below 0x20 and 0x7F go, so CR and LF cannot split a header; bytes from 0x80 up stay,
    // which lets UTF-8 text through.
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  }
  return out;
}

}  // namespace webstream
