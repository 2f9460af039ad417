/*
 * Routes each remote-control request. route refuses foreign requests, answers OPTIONS and
 * redirects unclean paths and bare tree roots, then passes the state, actions, images and the help
 * text to their handlers. ctlRoute and ctlRouteNoWait differ only in mayWait: when it is false,
 * anything that could block gives nullopt, so the server can queue the request. ctlIsAction and
 * ctlBusy read the same path to choose the queue and the overload answer. An action is turned into
 * a target text and an apply verb for controlApply.
 */
#include "app/control/control_routes.h"

#include "app/control/control_apply.h"
#include "app/control/control_guard.h"
#include "app/control/control_img_route.h"
#include "app/control/control_json.h"
#include "app/control/control_text.h"
#include "base/number.h"
#include "base/url.h"
#include "base/version.h"

#include <fmt/format.h>

#include <cmath>

namespace app {

namespace {

using base::http::Status;
using json = nlohmann::ordered_json;

constexpr std::string_view kUsage = "use /api/ch/<id|name>/<action> or /api/bus/<number>/<action>";

base::http::Response ctlHandleHelp(const ControlRouteContext& ctx) {
  // The two placeholders take the program version and the port of the settings last applied.
  return base::http::textResponse(Status::ok, fmt::format(
    "Sorvane X {} — remote control\n"
    "\n"
    "GET /api/state                      channels + buses: fader, mute, level\n"
    "GET /api/ch/<id or name>/mute       toggle mute   (?on=1 / ?on=0 to set)\n"
    "GET /api/ch/<id or name>/up         +step dB      (?db=3 for a custom step)\n"
    "GET /api/ch/<id or name>/down       -step dB\n"
    "GET /api/ch/<id or name>/volume?db=-10\n"
    "GET /api/bus/<number>/mute | up | down | volume?db=…   (bus numbers start at 1)\n"
    "GET /api/img/ch/<id or name>.png   button image: name, fader, level + peak hold, red when muted\n"
    "GET /api/img/bus/<number>.png      (?shape=strip for the Stream Deck + dial display)\n"
    "\n"
    "Fader range -60 … +6 dB. Channel names are the labels on the input strips.\n"
    "POST works the same way. Example: curl http://127.0.0.1:{}/api/ch/Spotify/mute\n",
      base::kProgramVersion, ctx.port));
}

// Only the readiness check asks the engine; everything else comes from v. A channel with no level
// entry reports 0 before rounding.
base::http::Response ctlHandleState(const ControlEngine& e, const CtlView& v) {
  if (!e.ready()) return ctlError(Status::service_unavailable, "engine not ready");
  const CtlLevels& lv = v.levels;
  json channels = json::array(), buses = json::array();
  for (const auto& c : v.channels) {
    auto it = lv.channels.find(c.id);
    channels.push_back(json{{"id", c.id}, {"name", c.name}, {"faderDB", c.faderDB}, {"mute", c.mute},
                            {"levelDB", roundDB(it == lv.channels.end() ? 0 : it->second)}});
  }
  for (const auto& b : v.buses) {
    // The bus array has 16 fixed slots, so an index outside 0..15 reports -120 instead of reading
    // past the end.
    const double level = b.index >= 0 && b.index < 16 ? lv.buses[b.index] : -120;
    // Index 0 is shown as number 1 and named "Bus 1".
    buses.push_back(json{{"number", b.index + 1}, {"name", fmt::format("Bus {}", b.index + 1)}, {"device", b.device},
                         {"faderDB", b.faderDB}, {"mute", b.mute}, {"levelDB", roundDB(level)}});
  }
  return ctlJSON(Status::ok, json{{"buses", std::move(buses)}, {"channels", std::move(channels)}, {"ok", true},
                                  {"stepDB", v.stepDB}, {"version", base::kProgramVersion}});
}

// A real number as the routes read it: absent or not a number gives 0.
double readDB(const std::optional<std::string>& s) {
  if (!s) return 0;
  return base::parseNumber<double>(*s).value_or(0);
}

// Splits the path after /api/ into exactly three segments and resolves the target. It maps the
// action and its query to controlApply's verb and value, and answers any apply failure with 404.
base::http::Response ctlHandleAction(const ControlRouteContext& ctx, std::string_view path, std::string_view query) {
  ControlEngine& e = ctx.engine;
  if (!e.ready()) return ctlError(Status::service_unavailable, "engine not ready");
  // Only paths that start with /api/ch/ or /api/bus/ reach here, so the prefix is present.
  path.remove_prefix(std::string_view("/api/").size());
  std::string_view parts[3];
  int n = 0;
  // Keeps only the first three segments but keeps counting: /api/ch/1/mute/x gives n = 4, and a
  // trailing slash adds an empty fourth segment, so both are refused, as is /api/ch/1 with n = 2.
  for (std::size_t i = 0;; ++n) {
    const auto slash = path.find('/', i);
    if (n < 3) parts[n] = path.substr(i, slash == std::string_view::npos ? slash : slash - i);
    if (slash == std::string_view::npos) {
      ++n;
      break;
    }
    i = slash + 1;
  }
  if (n != 3) return ctlError(Status::not_found, kUsage);
  const std::string_view kind = parts[0], action = parts[2];
  // An identifier whose escapes do not decode becomes empty.
  const std::string ident = base::pathUnescape(parts[1]).value_or("");

  std::string target;
  // URL bus numbers start at 1 and must match an engine bus. Example: bus 3 becomes "bus:2" only
  // if a bus with index 2 exists.
  if (kind == "bus") {
    const auto num = base::parseNumber<int>(ident);
    if (!num || *num < 1) return ctlError(Status::not_found, "bus number starts at 1");
    bool found = false;
    for (const auto& b : e.buses()) found = found || b.index == *num - 1;
    if (!found) return ctlError(Status::not_found, fmt::format("no bus {}", *num));
    target = fmt::format("bus:{}", *num - 1);
  } else if (const auto id = base::parseNumber<int>(ident)) {
    target = fmt::format("ch:{}", *id);
  } else {
    for (const auto& c : e.channels())
      if (sameName(c.name, ident)) {
        target = fmt::format("ch:{}", c.id);
        break;
      }
    if (target.empty()) return ctlError(Status::not_found, "no channel named " + ident);
  }

  // db is read for every action. up and down use its magnitude, so ?db=-3 still steps by 3. A
  // value of 0, whether absent or not a number, leaves the step to newFaderMute.
  const auto dbText = base::queryValue(query, "db");
  const double db = readDB(dbText);
  std::string_view apply;
  double value = 0;
  if (action == "up" || action == "down") {
    apply = action;
    value = std::fabs(db);
  } else if (action == "mute") {
    const std::string on = base::queryValue(query, "on").value_or("");
    // on=1 or true forces mute on, on=0 or false forces it off, and anything else, including no
    // parameter, toggles.
    apply = on == "1" || on == "true" ? "mute_on" : on == "0" || on == "false" ? "mute_off" : "mute";
  } else if (action == "volume") {
    // Only the presence of the parameter is checked: ?db=abc passes and readDB turns it into 0 dB.
    if (!dbText || dbText->empty()) return ctlError(Status::bad_request, "volume needs ?db=<value>");
    apply = "set";
    value = db;
  } else {
    return ctlError(Status::not_found, "actions: mute, up, down, volume");
  }
  auto r = controlApply(e, target, apply, value);
  // Every apply failure answers 404 with the error's text.
  if (!r) return ctlError(Status::not_found, r.error().text);
  return ctlJSON(Status::ok, json{{"ok", true}, {"result", *r}});
}

base::http::Response redirect(std::string location) {
  // 301 with an empty body; the location passed in already carries the query.
  auto r = base::http::textResponse(Status::moved_permanently, "");
  r.set(base::http::bhttp::field::location, location);
  return r;
}

// mayWait false: nullopt for an action or an image, or for the state when
// the engine or hotkey lock is busy.
std::optional<base::http::Response> route(const ControlRouteContext& ctx, const base::http::Request& req,
                                          bool mayWait) {
  // This check comes before everything else, OPTIONS and redirects included.
  if (auto refused = refuseForeign(req, ctx.allInterfaces)) return std::move(*refused);
  if (req.method() == base::http::bhttp::verb::options) {
    auto r = base::http::textResponse(Status::no_content, "");
    r.set(base::http::bhttp::field::allow, "GET, HEAD, POST");
    return r;
  }
  // From here on, the handlers below see only clean paths, because any other path is redirected to
  // its cleaned form with the query kept.
  const auto t = base::splitTarget({req.target().data(), req.target().size()});
  const std::string suffix = t.query.empty() ? "" : "?" + std::string(t.query);
  const std::string clean = base::cleanPath(t.path);
  if (clean != t.path) return redirect(clean + suffix);
  // A tree root without its slash, as /api/img, is redirected to /api/img/ so that the prefix
  // tests below match it.
  for (std::string_view tree : {"/api/ch", "/api/bus", "/api/img"})
    if (t.path == tree) return redirect(std::string(tree) + "/" + suffix);

  if (t.path == "/api/state") {
    // Without mayWait, the state is answered only when tryView gets the engine and hotkey locks at
    // once; otherwise the request goes to a queue and then to ctlRoute.
    const auto v = mayWait ? std::optional(readView(ctx.engine)) : ctx.engine.tryView();
    if (!v) return std::nullopt;
    return ctlHandleState(ctx.engine, *v);
  }
  // Actions take the control-apply lock; drawing an image takes long
  // enough that two I/O threads would draw fewer than the pool does.
  if (t.path.starts_with("/api/ch/") || t.path.starts_with("/api/bus/")) {
    if (!mayWait) return std::nullopt;
    return ctlHandleAction(ctx, t.path, t.query);
  }
  if (t.path.starts_with("/api/img/")) {
    if (!mayWait) return std::nullopt;
    // This view is read with waiting locks; hold is shared by every image request.
    return ctlHandleImage(ctx.engine, readView(ctx.engine), ctx.hold, t.path, t.query);
  }
  if (t.path == "/") return ctlHandleHelp(ctx);
  return ctlError(Status::not_found, "not found — see /");
}

}  // namespace

base::http::Response ctlRoute(const ControlRouteContext& ctx, const base::http::Request& req) {
  // route gives nullopt only when mayWait is false, so with true the optional always holds a
  // response.
  return std::move(*route(ctx, req, true));
}

std::optional<base::http::Response> ctlRouteNoWait(const ControlRouteContext& ctx, const base::http::Request& req) {
  return route(ctx, req, false);
}

namespace {

// Splits the target the same way route does. Unclean paths were already redirected, so only clean
// paths reach this point.
std::string_view targetPath(const base::http::Request& req) {
  return base::splitTarget({req.target().data(), req.target().size()}).path;
}

}  // namespace

// Exactly the paths route sends to ctlHandleAction; the state and images count as reads.
bool ctlIsAction(const base::http::Request& req) {
  const auto path = targetPath(req);
  return path.starts_with("/api/ch/") || path.starts_with("/api/bus/");
}

base::http::Response ctlBusy(const base::http::Request& req) {
  // Image requests get the plain-text answer; every other path gets the JSON error shape.
  if (targetPath(req).starts_with("/api/img/")) {
    return plainError(Status::service_unavailable, "busy drawing images, try again");
  }
  return ctlError(Status::service_unavailable, "busy, try again");
}

}  // namespace app
