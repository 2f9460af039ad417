/*
 * Checks three headers in order (Host, then Sec-Fetch-Site, then Origin) and returns the first
 * refusal. An absent header passes its check, except that an Origin without a Host is refused,
 * since there is nothing to compare it with.
 */
#include "app/control/control_guard.h"

#include "app/control/control_hosts.h"
#include "app/control/control_json.h"
#include "base/ascii.h"

namespace app {

namespace {

// The header's value; none when absent.
std::optional<std::string_view> header(const base::http::Request& req, std::string_view name) {
  auto it = req.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

}  // namespace

std::optional<base::http::Response> refuseForeign(const base::http::Request& req, bool allInterfaces) {
  const auto host = header(req, "Host");
  // Browsers always send Host; a request without one comes from a program.
  if (host && !isThisMachine(*host, allInterfaces)) return ctlError(base::http::Status::forbidden, "host not allowed");
  const auto site = header(req, "Sec-Fetch-Site");
  if (site && *site != "same-origin" && *site != "none")
    return ctlError(base::http::Status::forbidden, "cross-site request refused");
  const auto origin = header(req, "Origin");
  if (origin && (!host || !base::equalsIgnoringCase(*origin, "http://" + std::string(*host))))
    return ctlError(base::http::Status::forbidden, "cross-site request refused");
  return std::nullopt;
}

}  // namespace app
