// The remote control's routes: the plain-text overview at "/", the state at
// "/api/state", actions under "/api/ch/" and "/api/bus/", meter images under
// "/api/img/". Every method is treated alike, except that OPTIONS acts on
// nothing; requests a web page made are refused first (control_guard.h).
//
// Thread contract: any thread, several at once; the engine is reached only
// through ControlEngine. ctlRoute may wait for the engine, hotkey and
// control-apply locks; ctlRouteNoWait never waits for them, so it may run on
// the HTTP server's I/O threads.
#pragma once

#include "app/control/control_img_hold.h"
#include "app/control/control_port.h"
#include "base/http_server.h"

#include <optional>

namespace app {

struct ControlRouteContext {
  ControlEngine& engine;
  PeakHold& hold;
  int port;  // of the settings last applied, for the overview's example
  // Listening on every interface: Host may also name this machine by its
  // host name or an interface address (else only loopback names pass).
  bool allInterfaces = false;
};

base::http::Response ctlRoute(const ControlRouteContext& ctx, const base::http::Request& req);
// The same answer, or nullopt when it may take long: an action, an image,
// or the state while the engine or hotkey lock is busy. The caller then
// hands the request to ctlRoute on a thread that may wait.
std::optional<base::http::Response> ctlRouteNoWait(const ControlRouteContext& ctx, const base::http::Request& req);
// Whether a request that ctlRouteNoWait left is an action (it changes the
// mixer) rather than a read (the state or a meter image): the two wait in
// queues of their own, so that a flood of one refuses none of the other.
bool ctlIsAction(const base::http::Request& req);
// The answer to a request that found its queue full: 503 "busy drawing
// images, try again" as plain text for an image, else as JSON
// {"error": "busy, try again", "ok": false}.
base::http::Response ctlBusy(const base::http::Request& req);

}  // namespace app
