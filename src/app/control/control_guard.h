// Refusal of requests that a web page in a browser made: the remote control
// has no password, so a foreign page must neither change the mix nor read it.
// Programs such as Companion send no Origin and no Sec-Fetch-Site and pass.
//
// Thread contract: any thread.
#pragma once

#include "base/http_server.h"

#include <optional>

namespace app {

// None when the request may proceed; otherwise the 403 answer. Refused: an
// Origin other than this server's own, a Sec-Fetch-Site other than
// "same-origin" or "none", a Host that does not name this machine
// (isThisMachine with `allInterfaces`).
std::optional<base::http::Response> refuseForeign(const base::http::Request& req, bool allInterfaces);

}  // namespace app
