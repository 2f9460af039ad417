// Request targets and headers from outside reach the remote control's
// router, target parsing and Host/Origin checks: none may crash or hang.
#include "app/control/control_routes.h"
#include "app/control/control_target.h"

#include "../fake_control_engine.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Fields separated by newlines: target, Host, Origin, Sec-Fetch-Site.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view f[4];
  for (auto& v : f) {
    const auto nl = in.find('\n');
    v = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  static testsupport::FakeControlEngine mixer;
  static bool filled = [] {
    mixer.chans = {{1, "Mic", -10, false}, {3, " Küche ", 0, true}};
    mixer.busList = {{0, "Speakers", -3, false}};
    return true;
  }();
  (void)filled;
  // Image requests are answered before drawing (nothing to find), so that
  // the fuzzer spends its time on parsing.
  static testsupport::FakeControlEngine empty;
  static app::PeakHold hold;

  base::http::Request req{base::http::bhttp::verb::get, "/", 11};
  try {
    req.target(boost::beast::string_view(f[0].data(), f[0].size()));
    if (!f[1].empty()) req.set("Host", boost::beast::string_view(f[1].data(), f[1].size()));
    if (!f[2].empty()) req.set("Origin", boost::beast::string_view(f[2].data(), f[2].size()));
    if (!f[3].empty()) req.set("Sec-Fetch-Site", boost::beast::string_view(f[3].data(), f[3].size()));
  } catch (...) {
    return 0;  // header text the parser would never have produced
  }
  const bool image = f[0].find("/api/img/") != std::string_view::npos;
  (void)app::ctlRoute({image ? empty : mixer, hold, 8775}, req);
  (void)app::parseControlTarget(f[0]);
  return 0;
}
