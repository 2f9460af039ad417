// The meter-image route: "/api/img/ch/<id or name>[.png]" and
// "/api/img/bus/<number>[.png]", with "?shape=strip" or "?shape=mute".
// Images are drawn on request; only the peak hold and the fonts persist.
//
// Thread contract: HTTP server threads, several at once.
#pragma once

#include "app/control/control_img_hold.h"
#include "app/control/control_port.h"
#include "base/http_server.h"

#include <string_view>

namespace app {

// path: the escaped request path beginning with "/api/img/"; query: raw;
// view: what the engine showed (the engine itself is asked only whether it
// is ready).
base::http::Response ctlHandleImage(const ControlEngine& engine, const CtlView& view, PeakHold& hold, std::string_view path,
                                    std::string_view query);

}  // namespace app
