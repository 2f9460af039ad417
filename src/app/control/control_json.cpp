/*
 * Builds the remote control's answers. ctlJSON writes the value on one line, escapes markup
 * characters and the two line separators, and sends it as application/json. ctlError sends its
 * error object through ctlJSON, plainError sends plain text, and roundDB limits levels before they
 * are reported.
 */
#include "app/control/control_json.h"

#include <cmath>

namespace app {

base::http::Response ctlJSON(base::http::Status status, const nlohmann::ordered_json& value) {
  // An indent of -1 gives a single compact line; the replace handler turns invalid UTF-8 into
  // U+FFFD instead of throwing.
  const std::string raw = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string body;
  body.reserve(raw.size() + 1);
  // These characters occur only inside JSON strings, so replacing them is safe.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') {
      body += "\\u003c";
    } else if (c == '>') {
      body += "\\u003e";
    } else if (c == '&') {
      body += "\\u0026";
    } else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      body += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      body += c;
    }
  }
  body += '\n';
  return base::http::textResponse(status, std::move(body), "application/json");
}

base::http::Response ctlError(base::http::Status status, std::string_view text) {
  return ctlJSON(status, nlohmann::ordered_json{{"error", text}, {"ok", false}});
}

base::http::Response plainError(base::http::Status status, std::string_view text) {
  auto r = base::http::textResponse(status, std::string(text) + "\n");
  r.set("X-Content-Type-Options", "nosniff");
  return r;
}

double roundDB(double dB) {
  if (!std::isfinite(dB) || dB < -120) return -120;
  // Example: -3.14 becomes -31.4, std::round gives -31, and the result is -3.1.
  return std::round(dB * 10) / 10;
}

}  // namespace app
