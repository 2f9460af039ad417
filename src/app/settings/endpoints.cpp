/*
 * Builds the endpoint record from build-time defaults, each overridden by a key of endpoints.json
 * in the configuration folder when that key is present and of the right kind. It also derives the
 * HTTPS options from the record.
 */
#include "app/settings/endpoints.h"

#include <nlohmann/json.hpp>

#include "app/settings/config_dir.h"
#include "app/settings/json_file.h"

namespace app {

Endpoints defaultEndpoints() {
  // Designated initializers must follow the member order of Endpoints.
  return Endpoints{
      .fxPackRelease = SORV_FXPACK_RELEASE,
      .updateFeed = SORV_UPDATE_FEED,
      .updateFeedFallback = SORV_UPDATE_FEED_FALLBACK,
      .releaseAPI = SORV_RELEASE_API,
      .productPage = SORV_PRODUCT_PAGE,
      .codecPackage = SORV_CODECS_URL,
      .codecSha256 = SORV_CODECS_SHA256,
      .caFile = "",
      .installerCommand = {"pkexec", "apt-get", "install", "-y"},
  };
}

Endpoints loadEndpoints(const std::filesystem::path& file) {
  Endpoints e = defaultEndpoints();
  auto j = readJsonFile<nlohmann::json>(file);
  // A missing or unreadable file, or one that is not an object, leaves every default in place.
  if (!j || !j->is_object()) return e;
  // A missing key leaves its default; keys not taken below are ignored.
  auto take = [&](const char* key, auto& out) {
    auto it = j->find(key);
    if (it == j->end()) return;
    try {
      it->get_to(out);
    } catch (const nlohmann::json::exception&) {
      // a value of the wrong kind keeps the default
    }
  };
  take("fxPackRelease", e.fxPackRelease);
  take("updateFeed", e.updateFeed);
  take("updateFeedFallback", e.updateFeedFallback);
  take("releaseAPI", e.releaseAPI);
  take("productPage", e.productPage);
  take("codecPackage", e.codecPackage);
  take("codecSha256", e.codecSha256);
  take("caFile", e.caFile);
  // Must be an array of strings; a single string throws and keeps the default command.
  take("installerCommand", e.installerCommand);
  return e;
}

// configFile also creates the configuration folder if it is missing.
Endpoints loadEndpoints() { return loadEndpoints(configFile("endpoints.json")); }

// Only caFile comes from the endpoints; every other option keeps its default.
base::https::Options httpsOptions(const Endpoints& e, long timeoutSeconds, std::uint64_t maxBytes) {
  base::https::Options o;
  o.caFile = e.caFile;
  o.timeoutSeconds = timeoutSeconds;
  o.maxBytes = maxBytes;
  return o;
}

}  // namespace app
