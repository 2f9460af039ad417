// The built page (index page, one script, one stylesheet), embedded in the
// program by the build, and the policy it is served with.
// Threads: any; the data is constant.
#pragma once

#include <string_view>

namespace app::page {

struct File {
  std::string_view path;  // "index.html", "app.js", "app.css"
  std::string_view mime;  // without parameters; the files are UTF-8
  std::string_view data;
};

// The file at `path` (no leading slash; "" means "index.html"), or nullptr.
const File* find(std::string_view path);

// Only the page's own files; no inline script, no plug-ins, no framing.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

}  // namespace app::page
