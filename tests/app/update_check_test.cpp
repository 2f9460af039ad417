/*
 * Checks version comparison and the update lookup against a local HTTPS server, trusted through
 * its own CA file. checkForUpdate tries the feed, then the fallback feed, then the release
 * interface. A feed naming a version no newer than the current one ends the lookup with nothing.
 * Any answer found links the product page unless the release gives its own page.
 */
#include "app/update/update_check.h"

#include <gtest/gtest.h>

#include "support/https_server.h"

namespace {

// versionNewer(a, b) is true only when a is strictly newer. Parts compare as numbers, a missing
// part counts as zero (1.42 equals 1.42.0), and an extra part makes a version newer. A lowercase v
// and surrounding spaces are ignored, while V9.0 and 1.42.054-beta are not counted as newer.
TEST(UpdateCheck, VersionComparison) {
  const struct {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      // Parts compare as numbers: 10 < 054 = 54.
      {"1.42.10", "1.42.054", false},  {"1.42.100", "1.42.054", true}, {"1.43", "1.42.054", true},      {"v1.42.054", "1.42.054", false},
      {"1.42.054.1", "1.42.054", true}, {"1.42", "1.42.0", false},       {"V9.0", "1.42.054", false},
      {" v1.50 ", "1.42.054", true},    {"1.42.054-beta", "1.42.0", false}, {"1.42.054", "1.42.10", true},
  };
  for (const auto& c : cases) EXPECT_EQ(app::versionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateCheck, FeedThenFallbackThenReleaseInterface) {
  testsupport::HttpsServer srv;
  ASSERT_TRUE(srv.running());
  app::Endpoints e;
  e.caFile = testsupport::HttpsServer::caFile();
  e.productPage = "https://product.example/";
  e.releaseAPI = srv.url("/release.json");
  // Each body put here is served under "/" + its name; "/status/N" targets are answered with
  // status N, as the case names show.
  srv.put("release.json", R"({"tag_name":"v1.60.0","html_url":"https://rel.example/1.60"})");
  srv.put("release-no-page.json", R"({"tag_name":"v1.60.0"})");
  srv.put("feed-new.json", R"({"version":"v1.50.0","win_portable":"https://x/y.exe"})");
  srv.put("feed-same.json", R"({"version":"1.42.054"})");
  srv.put("feed-bad.json", R"({"version":5})");
  // Unknown keys of every kind beside the known ones.
  srv.put("feed-extra.json", R"({"version":"1.50.1","size":1234,"sha":{"sha256":"ab"},"mirrors":["https://m/"],)"
                             R"("beta":true,"ratio":0.5,"channel":"stable","old":null})");
  const struct {
    const char* name;
    std::string feed, fallback, release;
    std::optional<app::UpdateInfo> want;
  } cases[] = {
      {"feed newer, written as is", "/feed-new.json", "/status/404", "/release.json",
       app::UpdateInfo{"v1.50.0", "https://product.example/"}},
      {"feed current: release not asked", "/feed-same.json", "/feed-new.json", "/release.json", std::nullopt},
      {"unknown keys of any kind ignored", "/feed-extra.json", "/status/404", "/release.json",
       app::UpdateInfo{"1.50.1", "https://product.example/"}},
      {"404 page falls through to fallback", "/status/404", "/feed-new.json", "/release.json",
       app::UpdateInfo{"v1.50.0", "https://product.example/"}},
      {"no feed: release loses its v", "/status/404", "/feed-bad.json", "/release.json",
       app::UpdateInfo{"1.60.0", "https://rel.example/1.60"}},
      {"release without page", "/status/404", "/status/500", "/release-no-page.json",
       app::UpdateInfo{"1.60.0", "https://product.example/"}},
      {"release refused", "/status/404", "/status/404", "/status/403", std::nullopt},
  };
  // e is reused across cases, and each case overwrites all three URLs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e.updateFeed = srv.url(c.feed);
    e.updateFeedFallback = srv.url(c.fallback);
    e.releaseAPI = srv.url(c.release);
    // Traced: in the "no feed" case the fallback's version is not a string, so the release's
    // v1.60.0 is used and reported as 1.60.0. With feed-same the release is never asked, though it
    // would report 1.60.0.
    const auto got = app::checkForUpdate(e, "1.42.054");
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->version, c.want->version);
      EXPECT_EQ(got->url, c.want->url);
    }
  }
}

}  // namespace
