#include "app/update/update_check.h"

#include <algorithm>
#include <charconv>

#include "app/bridge/dispatch.h"
#include "base/https.h"

namespace app {

namespace {

constexpr long kTimeoutSeconds = 8;
constexpr std::uint64_t kMaxDocument = 1u << 20;

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::uint64_t> versionParts(std::string_view v) {
  v = trim(v);
  if (v.starts_with('v')) v.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  for (size_t start = 0;;) {
    size_t end = v.find('.', start);
    if (end == std::string_view::npos) end = v.size();
    const std::string_view p = v.substr(start, end - start);
    std::uint64_t n = 0;
    const auto r = std::from_chars(p.data(), p.data() + p.size(), n);
    // Only a whole decimal number counts ("054-beta" is 0).
    parts.push_back(r.ec == std::errc() && r.ptr == p.data() + p.size() && !p.empty() ? n : 0);
    if (end == v.size()) break;
    start = end + 1;
  }
  return parts;
}

std::string text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool versionNewer(std::string_view a, std::string_view b) {
  const auto pa = versionParts(a), pb = versionParts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::optional<UpdateFeed> parseUpdateFeed(std::string_view body) {
  const auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  static constexpr const char* kKeys[] = {"version",          "mac",            "win_portable",
                                          "winarm_portable",  "win_installer",  "winarm_installer",
                                          "linux_portable",   "linux_deb",      "notes"};
  // A known key of the wrong kind does not decode, as with any typed
  // decoder; unknown keys (sizes, hashes) are ignored whatever they hold.
  for (const char* k : kKeys) {
    if (auto v = j.find(k); v != j.end() && !v->is_string() && !v->is_null()) return std::nullopt;
  }
  return UpdateFeed{text(j, kKeys[0]), text(j, kKeys[1]), text(j, kKeys[2]), text(j, kKeys[3]), text(j, kKeys[4]),
                    text(j, kKeys[5]), text(j, kKeys[6]), text(j, kKeys[7]), text(j, kKeys[8])};
}

base::Result<ReleaseInfo> parseReleaseInfo(std::string_view body) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return base::Error{plainJsonText(e)};
  }
  if (!j.is_object()) return base::Error{"release record is not an object"};
  ReleaseInfo r{text(j, "tag_name"), text(j, "html_url"), {}};
  if (auto a = j.find("assets"); a != j.end() && a->is_array()) {
    for (const auto& x : *a) {
      if (x.is_object()) r.assets.push_back({text(x, "name"), text(x, "browser_download_url")});
    }
  }
  return r;
}

std::optional<UpdateFeed> fetchUpdateFeed(const Endpoints& e) {
  for (const std::string* url : {&e.updateFeed, &e.updateFeedFallback}) {
    // The status is not looked at: a document that decodes is a feed.
    auto r = base::https::Get(*url, httpsOptions(e, kTimeoutSeconds, kMaxDocument));
    if (!r) continue;
    auto feed = parseUpdateFeed(r->body);
    if (feed && !feed->version.empty()) return feed;
  }
  return std::nullopt;
}

std::optional<UpdateInfo> checkForUpdate(const Endpoints& e, std::string_view running) {
  if (auto feed = fetchUpdateFeed(e)) {
    if (!versionNewer(feed->version, running)) return std::nullopt;
    return UpdateInfo{feed->version, e.productPage};
  }
  auto r = base::https::Get(e.releaseAPI, httpsOptions(e, kTimeoutSeconds, kMaxDocument));
  if (!r || r->status != 200) return std::nullopt;
  auto rel = parseReleaseInfo(r->body);
  if (!rel || rel->tag.empty() || !versionNewer(rel->tag, running)) return std::nullopt;
  std::string v = rel->tag;
  if (v.starts_with('v')) v.erase(0, 1);
  return UpdateInfo{v, rel->page.empty() ? e.productPage : rel->page};
}

}  // namespace app
