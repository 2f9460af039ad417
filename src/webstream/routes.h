// The listening server's reading of requests and writing of answers, as
// plain functions over text: which page a path names, the access check, the
// cookie, and the escaping of user text into pages and headers.
//
// Thread contract: pure functions, any thread. Paths, queries and cookie
// headers are outside input: every byte sequence is handled, none throws.
#pragma once

#include <string>
#include <string_view>

namespace webstream {

struct Route {
  enum Kind { Asset, List, Player, Live, Radio, NotFound } kind = NotFound;
  std::string asset;  // Asset: the file name after "/assets/"
  int number = 0;     // Player, Live, Radio: the bus number (index + 1)
};

// The route of a decoded path. Bus numbers are read as decimal with an
// optional sign and leading zeros; whether the bus exists is the caller's
// question.
Route route(std::string_view path);

// True when the route sends audio (refused with 401 instead of the form).
inline bool isStream(const Route& r) { return r.kind == Route::Live || r.kind == Route::Radio; }

// "&", "<", ">", '"' and "'" as entities, in one pass.
std::string htmlEscape(std::string_view s);

// The code compared in constant time for equal lengths.
bool codeMatches(std::string_view code, std::string_view given);

// The first cookie `name` of a Cookie header, percent-decoded; empty when
// absent.
std::string cookieValue(std::string_view header, std::string_view name);

// The Set-Cookie value that remembers the access code for 30 days
// (percent-encoded, so no code can break out of the header).
std::string codeCookie(std::string_view code);

// The Set-Cookie value that keeps a proof of the code (CodeProof, hex
// digits) for as long, out of reach of the pages' scripts.
std::string proofCookie(std::string_view proof);

// User text made safe for a header value: control characters removed.
std::string headerText(std::string_view s);

}  // namespace webstream
