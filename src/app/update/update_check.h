// Is there a newer version? The update feed (primary, then fallback) is
// asked first; without a feed, the release interface's latest release.
// Nothing is reported: every failure is "nothing newer".
//
// Thread contract: any control thread; each call blocks for its requests and
// keeps no state.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/endpoints.h"
#include "base/result.h"

namespace app {

// a is newer than b: dotted numbers, one leading "v" ignored, missing or
// non-numeric parts count 0.
bool versionNewer(std::string_view a, std::string_view b);

// The feed document; unknown keys are ignored, missing ones empty. The
// Linux builds are "linux_portable" (the program file) and "linux_deb".
struct UpdateFeed {
  std::string version, mac, winPortable, winarmPortable, winInstaller, winarmInstaller;
  std::string linuxPortable, linuxDeb, notes;
};
std::optional<UpdateFeed> parseUpdateFeed(std::string_view body);

struct ReleaseAsset {
  std::string name;
  std::string url;
};
struct ReleaseInfo {
  std::string tag;
  std::string page;  // html_url
  std::vector<ReleaseAsset> assets;
};
// A release record of the release interface, or the decoder's error.
base::Result<ReleaseInfo> parseReleaseInfo(std::string_view body);

// The first feed (primary, then fallback) that decodes with a version.
std::optional<UpdateFeed> fetchUpdateFeed(const Endpoints& e);

struct UpdateInfo {
  std::string version;
  std::string url;
};
inline void to_json(nlohmann::json& j, const UpdateInfo& u) { j = {{"version", u.version}, {"url", u.url}}; }

std::optional<UpdateInfo> checkForUpdate(const Endpoints& e, std::string_view running);

}  // namespace app
