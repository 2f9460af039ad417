/*
 * Decides whether a newer release exists by asking the update feed URLs in turn and, only when
 * neither yields a feed with a version, the release interface's latest release. A feed answers
 * with its version and the product page. A release record answers with its tag minus one leading
 * "v" and its own page, or the product page when that is empty. Both are compared with the running
 * version through versionNewer, and every failure ends as nullopt.
 */
#include "app/update/update_check.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "base/json_parse.h"
#include "app/bridge/dispatch.h"
#include "base/https.h"
#include "base/json_fields.h"

namespace app {

namespace {

constexpr long kTimeoutSeconds = 8;
// 1u << 20 is 1048576; it goes with the 8-second timeout into httpsOptions for every request in
// this file.
constexpr std::uint64_t kMaxDocument = 1u << 20;

// Splits on '.' after trimming and dropping one leading "v": "v1.2.10" gives {1, 2, 10}, an empty
// text gives {0} and "1..2" gives {1, 0, 2}.
std::vector<std::uint64_t> versionParts(std::string_view v) {
  v = base::trimAscii(v);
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

}  // namespace

// Missing parts count 0, so "1.2" and "1.2.0" are equal and neither is newer; parts compare as
// numbers, so "1.10" is newer than "1.9".
bool versionNewer(std::string_view a, std::string_view b) {
  const auto pa = versionParts(a), pb = versionParts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::optional<UpdateFeed> parseUpdateFeed(std::string_view body) {
  const auto parsed = base::readJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  static constexpr const char* kKeys[] = {"version",          "mac",            "win_portable",
                                          "winarm_portable",  "win_installer",  "winarm_installer",
                                          "linux_portable",   "linux_deb",      "notes"};
  // A known key of the wrong kind does not decode, as with any typed
  // decoder; unknown keys (sizes, hashes) are ignored whatever they hold.
  for (const char* k : kKeys) {
    if (auto v = j.find(k); v != j.end() && !v->is_string() && !v->is_null()) return std::nullopt;
  }
  // field(i) fills the i-th UpdateFeed member, so kKeys must stay in the order of the struct's
  // members.
  const auto field = [&](std::size_t i) { return base::stringOrEmpty(j, kKeys[i]); };
  return UpdateFeed{field(0), field(1), field(2), field(3), field(4), field(5), field(6), field(7), field(8)};
}

base::Result<ReleaseInfo> parseReleaseInfo(std::string_view body) {
  nlohmann::json j;
  try {
    j = base::parseJson(body);
  } catch (const nlohmann::json::exception& e) {
    return base::Error{plainJsonText(e)};
  }
  if (!j.is_object()) return base::Error{"release record is not an object"};
  ReleaseInfo r{base::stringOrEmpty(j, "tag_name"), base::stringOrEmpty(j, "html_url"), {}};
  // A missing or non-array "assets" leaves the list empty, and entries that are not objects are
  // skipped rather than failing the record.
  if (auto a = j.find("assets"); a != j.end() && a->is_array()) {
    for (const auto& x : *a) {
      if (x.is_object()) {
        r.assets.push_back({base::stringOrEmpty(x, "name"), base::stringOrEmpty(x, "browser_download_url")});
      }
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
    // A feed that decodes settles the answer: an equal or older version means nothing newer,
    // without asking the release interface.
    if (!versionNewer(feed->version, running)) return std::nullopt;
    return UpdateInfo{feed->version, e.productPage};
  }
  auto r = base::https::Get(e.releaseAPI, httpsOptions(e, kTimeoutSeconds, kMaxDocument));
  // Unlike the feeds, the release record counts only with status 200.
  if (!r || r->status != 200) return std::nullopt;
  auto rel = parseReleaseInfo(r->body);
  if (!rel || rel->tag.empty() || !versionNewer(rel->tag, running)) return std::nullopt;
  std::string v = rel->tag;
  if (v.starts_with('v')) v.erase(0, 1);
  return UpdateInfo{v, rel->page.empty() ? e.productPage : rel->page};
}

}  // namespace app
