/*
 * Tests the HTTPS download and fetch calls against a local test server, trusting it through the CA
 * file that `trusted()` supplies. Each download case runs in a fresh temporary directory where the
 * destination already holds "old". That lets a failed case prove the destination was left
 * untouched, and every case prove no temporary file remains. The fetch test checks the echoed user
 * agent, that a 404 comes back as an answer rather than an error, and that the certificate is
 * refused without the test CA.
 */
#include "base/https.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/https_server.h"

namespace {

namespace fs = std::filesystem;

std::string fileBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The 20-second timeout makes a stalled connection fail the test instead of hanging it.
base::https::DownloadOptions trusted() {
  base::https::DownloadOptions o;
  o.caFile = testsupport::HttpsServer::caFile();
  o.timeoutSeconds = 20;
  return o;
}

struct TempDir {
  std::string path;
  // mkdtemp rewrites the XXXXXX in place, so it needs this mutable copy; the destructor removes
  // the directory with everything in it.
  TempDir() {
    std::string t = (fs::temp_directory_path() / "sorv-dl-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  int entries() const { return static_cast<int>(std::distance(fs::directory_iterator(path), fs::directory_iterator())); }
};

constexpr const char* kWrongDigest = "0d52d0a3d0c7fe4b7a8bb7a2e7e0a3b6d1e0e3f0e6cdb4b8b0e0b8cd6a9b1c55";

TEST(Https, DownloadPutsFileInPlaceOnlyWhenEverythingChecksOut) {
  testsupport::HttpsServer srv;
  ASSERT_TRUE(srv.running());
  srv.put("pack.zip", "pack content");
  // Computes the reference digest with sha256sum, whose output starts with 64 hex characters; on a
  // short read the digest stays empty and the size assertion below stops the test.
  const std::string realDigest = [] {
    std::string d;
    FILE* p = popen("printf 'pack content' | sha256sum", "r");
    char buf[65] = {};
    if (p != nullptr && fread(buf, 1, 64, p) == 64) d = buf;
    if (p != nullptr) pclose(p);
    return d;
  }();
  ASSERT_EQ(realDigest.size(), 64u);
  // An uppercase copy checks that the digest comparison ignores case.
  std::string upper = realDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const struct {
    const char* name;
    std::string url;
    std::string digest;
    std::uint64_t cap;
    std::string error;  // empty: success
  } cases[] = {
      {"plain", srv.url("/pack.zip"), "", 1 << 20, ""},
      {"digest checked, any case", srv.url("/pack.zip"), upper, 1 << 20, ""},
      {"redirect to https", srv.url("/redirect?to=" + srv.url("/pack.zip")), realDigest, 1 << 20, ""},
      {"status", srv.url("/status/403"), "", 1 << 20, "HTTP 403"},
      {"missing file", srv.url("/nothing.zip"), "", 1 << 20, "HTTP 404"},
      {"wrong digest", srv.url("/pack.zip"), kWrongDigest, 1 << 20,
       std::string("SHA-256 mismatch: expected ") + kWrongDigest + ", got " + realDigest},
      {"over the cap", srv.url("/pack.zip"), "", 5, "answer larger than 5 bytes"},
      {"plain http", "http://localhost/pack.zip", "", 1 << 20, "not an https address: \"http://localhost/pack.zip\""},
      {"redirect to http", srv.url("/redirect?to=http://127.0.0.1:9/pack.zip"), "", 1 << 20,
       "not an https address: \"http://127.0.0.1:9/pack.zip\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string dest = dir.path + "/pack.zip";
    // Seeding the destination lets each failing case show the old file survived.
    std::ofstream(dest) << "old";
    auto o = trusted();
    o.sha256 = c.digest;
    o.maxBytes = c.cap;
    o.mode = 0640;
    auto r = base::https::Download(c.url, dest, o);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(fileBytes(dest), "pack content");
      struct stat st{};
      ASSERT_EQ(stat(dest.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_EQ(fileBytes(dest), "old") << "destination touched by a failed download";
    }
    // The destination is the only entry allowed, so a leftover temporary file fails the case
    // whether the download succeeded or not.
    EXPECT_EQ(dir.entries(), 1) << "temporary file left behind";
  }
}

TEST(Https, GetSendsUserAgentAndChecksCertificate) {
  testsupport::HttpsServer srv;
  ASSERT_TRUE(srv.running());
  auto r = base::https::Get(srv.url("/agent"), trusted());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "SorvaneX/1.42.054");
  // The status is answered, not judged.
  auto s = base::https::Get(srv.url("/status/404"), trusted());
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->status, 404);
  EXPECT_EQ(s->body, "status 404");
  // Without the test CA the server's certificate is not trusted.
  base::https::Options system;
  system.timeoutSeconds = 20;
  EXPECT_FALSE(base::https::Get(srv.url("/agent"), system));
}

}  // namespace
