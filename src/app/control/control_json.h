// Answers of the remote control: JSON bodies as its callers parse them, and
// the plain-text errors.
//
// Thread contract: pure functions, any thread.
#pragma once

#include "base/http_server.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace app {

// "Content-Type: application/json", the value and one line end; "<", ">"
// and "&" inside texts are written as \u003c, \u003e, \u0026 (and U+2028,
// U+2029 escaped), so a body can never be read as markup. Bytes that are not
// UTF-8 become U+FFFD. Callers build objects with keys in alphabetical order.
base::http::Response ctlJSON(base::http::Status status, const nlohmann::ordered_json& value);

// {"error": text, "ok": false}
base::http::Response ctlError(base::http::Status status, std::string_view text);

// Plain text with a line end, as "404 page not found".
base::http::Response plainError(base::http::Status status, std::string_view text);

// Below −120, not a number or infinite: −120; else rounded to one decimal
// (halves away from zero).
double roundDB(double dB);

}  // namespace app
