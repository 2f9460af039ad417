// The addresses the program downloads from, as settings: "endpoints.json" in
// the configuration folder may replace any of them (tests point them at a
// local server); a missing file or key keeps the build's default.
//
// Thread contract: any control thread; loadEndpoints reads the file each time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/https.h"

namespace app {

struct Endpoints {
  std::string fxPackRelease;       // release record of the effect pack (tag "DAWPlugin")
  std::string updateFeed;          // the update feed and its fallback
  std::string updateFeedFallback;
  std::string releaseAPI;          // latest release of the program
  std::string productPage;         // shown when nothing better is known
  std::string codecPackage;        // the encoder libraries' archive; empty: none for this platform
  std::string codecSha256;         // its SHA-256 in hex
  std::string caFile;              // PEM bundle to trust instead of the system's; empty: system
  // The system installer for a packaged program; the .deb's path is appended.
  std::vector<std::string> installerCommand;
};

// The build's defaults.
Endpoints defaultEndpoints();

// "endpoints.json" in the configuration folder over the defaults.
Endpoints loadEndpoints(const std::filesystem::path& file);
Endpoints loadEndpoints();

// Client options trusting the endpoints' CA bundle.
base::https::Options httpsOptions(const Endpoints& e, long timeoutSeconds, std::uint64_t maxBytes);

}  // namespace app
