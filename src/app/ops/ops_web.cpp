// Browser listening from the application's side: start-up, the web-bus sync
// loop that publishes every bus marked for listening while network audio is
// on, and the page's listening operations.
#include <algorithm>
#include <map>

#include "app/app.h"
#include "app/update/codec_install.h"
#include "app/settings/config_dir.h"
#include "app/settings/endpoints.h"
#include "app/settings/net_settings.h"
#include "app/control/qr_code.h"
#include "engine/bus_tap.h"
#include "engine/engine.h"
#include "webstream/codec.h"

namespace app {

namespace {

// Strips whitespace from both ends; blank or empty input gives "". Example: "  ab \n" has b = 2
// and last = 3, so substr(2, 2) is "ab".
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// Any value outside 1..65535, including 0 and negatives, becomes the default port.
std::int64_t validPort(std::int64_t p) { return p < 1 || p > 65535 ? webstream::kDefaultPort : p; }

// The stream name: network name, else bus name, else "Bus N".
std::string webBusName(const engine::BusConfig& b) {
  if (!b.netName.empty()) return b.netName;
  if (!b.name.empty()) return b.name;
  // Numbers count from one: index 0 gives "Bus 1".
  return "Bus " + std::to_string(b.index + 1);
}

}  // namespace

void App::startWeb() {
  // Points the codec loader at the same folder that InstallWebCodecs installs into.
  webstream::codecLoader().SetCodecDir((configDir() / "codecs").string());
  const NetSettings s = loadNetSettings();
  web_.server().Configure(static_cast<int>(s.webPort), s.webCode);
  // The server's Active() is registered as a busy check with awake_.
  awake_.addBusyCheck([this] { return web_.server().Active(); });
  // startLoop runs syncWeb at once and then every second until stopLoop.
  web_.startLoop(clock_, [this] { syncWeb(); });
}

void App::syncWeb() {
  auto e = engine.load();
  // Before the engine exists, nothing is published and the current buses stay.
  if (!e) return;
  std::map<int, std::string> wanted;
  // With network audio off, wanted stays empty, so publish removes every published bus.
  if (e->netOn.load()) {
    for (const auto& b : engine::BusConfigs(*e)) {
      if (b.webOut) wanted[static_cast<int>(b.index)] = webBusName(b);
    }
  }
  web_.publish(*e, wanted);
}

webstream::Status App::WebStatus() { return web_.server().Status(); }

WebSettings App::GetWebSettings() {
  const NetSettings s = loadNetSettings();
  // A stored port of 0 reads as the default; any other stored value passes through unchecked.
  return {s.webPort == 0 ? webstream::kDefaultPort : s.webPort, s.webCode};
}

WebSettings App::SetWebSettings(WebSettings s) {
  // The code and port are cleaned before saving, so the file, the server and the returned value
  // all agree.
  s.code = trimmed(s.code);
  s.port = validPort(s.port);
  (void)updateNetSettings([&s](NetSettings& n) {
    n.webPort = s.port;
    n.webCode = s.code;
  });
  // The server is reconfigured even if saving the settings failed, because that result is
  // discarded.
  web_.server().Configure(static_cast<int>(s.port), s.code);
  return s;
}

std::string App::InstallWebCodecs() {
  const Endpoints e = loadEndpoints();
  // Downloads get a 60-second timeout and a cap of 32 << 20 bytes (32 MiB).
  return installCodecs({e.codecPackage, e.codecSha256}, httpsOptions(e, 60, 32ull << 20),
                       (configDir() / "codecs").string(), webstream::codecLoader());
}

std::string App::WebQR(const std::string& text) { return qrDataURL(text); }

}  // namespace app
