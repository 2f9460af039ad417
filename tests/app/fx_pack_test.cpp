/*
 * Tests how the pack's Linux archive is chosen for a processor, and how that archive is installed
 * from start to finish. makeZip builds real archives with libzip, and sha256sumOf computes the
 * digest a release would publish. A local HTTPS test server serves both a release record and the
 * archive, so installFXPack runs the whole path: fetch the record, download, check the digest,
 * unpack and copy into a new clap folder. Each case checks either the installed file's path and
 * content or the exact error text. It then checks that the clap folder holds only the expected
 * names and that the temporary parent is empty.
 */
#include "app/update/fx_pack.h"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/https_server.h"

namespace {

namespace fs = std::filesystem;

// One archive entry. A link entry stores `data` as the target of the symbolic link instead of as
// file content.
struct Entry {
  std::string name;
  std::string data;
  bool link = false;  // stored as a symbolic link to `data`
};

// A zip archive of the entries, as bytes.
std::string makeZip(const std::vector<Entry>& entries) {
  // The process id keeps test processes that run in parallel from sharing one archive file. The
  // file is removed once it has been read back as bytes.
  const fs::path p = fs::temp_directory_path() / ("sorv-zip-" + std::to_string(::getpid()) + ".zip");
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    // With a last argument of 0 the source borrows e.data. The entries outlive zip_close, which is
    // where libzip reads the buffers.
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_OVERWRITE);
    EXPECT_GE(i, 0) << e.name;
    // The upper 16 bits of a Unix entry's external attributes hold its mode. S_IFLNK plus 0777
    // turns the entry into a symbolic link.
    if (e.link) zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  // libzip writes the archive only when it is closed, so the file can be read only after this
  // call.
  EXPECT_EQ(zip_close(z), 0);
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  fs::remove(p);
  return s.str();
}

// Writes the data to a file and reads back the first 64 characters of sha256sum's output, which
// are the hex digest. On any failure it returns an empty string, which matches no digest.
std::string sha256sumOf(const std::string& data) {
  const fs::path p = fs::temp_directory_path() / ("sorv-sum-" + std::to_string(::getpid()));
  std::ofstream(p, std::ios::binary) << data;
  std::string d(64, '\0');
  FILE* f = popen(("sha256sum " + p.string()).c_str(), "r");
  if (f == nullptr || fread(d.data(), 1, 64, f) != 64) d.clear();
  if (f != nullptr) pclose(f);
  fs::remove(p);
  return d;
}

// The names in a folder, sorted; none when it does not exist.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> n;
  if (fs::exists(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // the expected lists.
  std::sort(n.begin(), n.end());
  return n;
}

// Each TempDir is a new, empty folder from mkdtemp. It is removed with its contents at the end of
// its scope, so no case sees another case's files.
struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "sorv-fx-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Matching ignores case: "Linux" and ".ZIP" in upper case are still picked. The tar.gz archive and
// other platforms are never picked, and riscv64 gets no asset.
TEST(FXPack, PicksTheLinuxArchiveOfThisMachine) {
  const std::vector<app::FXAsset> assets = {
      {"x-macos.zip", "m", ""},           {"x-Windows.ZIP", "w", ""},
      {"x-linux-arm64.zip", "la", ""},    {"x-Linux-x86_64.tar.gz", "lt", ""},
      {"x-Linux-X86_64.ZIP", "lx", ""},   {"y-linux-amd64.zip", "ly", ""},
  };
  const struct {
    std::string arch;
    std::string url;  // empty: none
  } cases[] = {{"amd64", "lx"}, {"arm64", "la"}, {"riscv64", ""}};
  for (const auto& c : cases) {
    auto a = app::pickFXAsset(assets, c.arch);
    EXPECT_EQ(a ? a->url : "", c.url) << c.arch;
  }
}

// The pack's releases as they are named: the x86-64 Linux archive carries no
// processor, the ARM one does, beside the other platforms' archives and the
// sources.
TEST(FXPack, PicksByTheNamesThePacksReleasesUse) {
  // All names share this prefix, so only the endings decide the pick.
  const std::string r = "AirwindowsConsolidated-2026-06-07-07d8756-";
  auto release = [&](std::vector<std::string> endings) {
    std::vector<app::FXAsset> assets;
    for (const auto& e : endings) assets.push_back({r + e, "/" + e, ""});
    return assets;
  };
  const auto both = release({"Mac.zip", "Windows.zip", "Linux-aarch64.zip", "Linux.zip", "Source.zip", "Source.tar.gz"});
  // List order does not decide the pick: with the ARM archive listed first, amd64 still gets the
  // plain Linux archive.
  const auto armFirst = release({"Linux-aarch64.zip", "macOS.zip", "Linux.zip", "Win64.zip"});
  // When no aarch64 archive exists, arm64 does not fall back to the plain Linux one. onlyArm
  // checks the reverse.
  const auto noArm = release({"macOS.zip", "Win64.zip", "Linux.zip"});
  const auto onlyArm = release({"Mac.zip", "Windows.zip", "Linux-aarch64.zip"});
  const auto noLinux = release({"Mac.zip", "Windows.zip", "Source.zip"});
  const struct {
    const char* what;
    const std::vector<app::FXAsset>& assets;
    std::string arch;
    std::string url;  // empty: none
  } cases[] = {
      {"both, x86-64", both, "amd64", "/Linux.zip"},
      {"both, ARM", both, "arm64", "/Linux-aarch64.zip"},
      {"both, another processor", both, "riscv64", ""},
      {"ARM listed first, x86-64", armFirst, "amd64", "/Linux.zip"},
      {"ARM listed first, ARM", armFirst, "arm64", "/Linux-aarch64.zip"},
      {"no ARM archive, x86-64", noArm, "amd64", "/Linux.zip"},
      {"no ARM archive, ARM", noArm, "arm64", ""},
      {"only the ARM archive, x86-64", onlyArm, "amd64", ""},
      {"only the ARM archive, ARM", onlyArm, "arm64", "/Linux-aarch64.zip"},
      {"no Linux archive", noLinux, "amd64", ""},
  };
  for (const auto& c : cases) {
    auto a = app::pickFXAsset(c.assets, c.arch);
    EXPECT_EQ(a ? a->url : "", c.url) << c.what;
  }
}

TEST(FXPack, InstallsOnlyWhatTheScanFindsAndRefusesUnsafeArchives) {
  testsupport::HttpsServer srv;
  ASSERT_TRUE(srv.running());
  const std::string arch = app::machineArch();
  // The pack's archive for this machine, named as its releases name it.
  const std::string packRelease = "AirwindowsConsolidated-2026-06-07-07d8756-";
  // The asset is named for machineArch, so the installer finds the asset this machine would pick.
  const std::string assetName = packRelease + (arch == "arm64" ? "Linux-aarch64.zip" : "Linux.zip");
  // The nested Delay.clap holds "module one". The upper-case Delay.CLAP and the readme must not be
  // installed.
  const std::string good = makeZip({{"A/B/Delay.clap", "module one"}, {"Delay.CLAP", "upper"}, {"readme.txt", "r"}});
  // 4 MiB of zeros compress to a small archive but unpack past the 1 MiB limit set for every case.
  const std::string zeros(4 << 20, '\0');

  // release record: assets to serve; "asset" path of the zip; digest as published
  auto release = [&](const std::string& zipPath, const std::string& digest) {
    nlohmann::json assets = nlohmann::json::array();
    // The Windows asset comes first, so the picker has to skip it.
    assets.push_back({{"name", packRelease + "Windows.zip"}, {"browser_download_url", srv.url("/win.zip")}});
    nlohmann::json a = {{"name", assetName}, {"browser_download_url", srv.url(zipPath)}};
    // When the digest is empty the asset carries no "digest" field. The cases with a bad archive
    // use this and so reach the unpacking step.
    if (!digest.empty()) a["digest"] = "sha256:" + digest;
    assets.push_back(a);
    return nlohmann::json{{"tag_name", "DAWPlugin"}, {"assets", assets}}.dump();
  };

  const struct {
    const char* name;
    std::string releasePath;
    // "/status/403" makes the server answer HTTP 403, which stands for a rate limit.
    std::string releaseBody;  // served as the release record (unless releasePath says otherwise)
    std::string zip;          // served as /pack.zip
    std::string error;        // empty: success
    std::vector<std::string> installed;
  } cases[] = {
      {"nested and upper-case names", "/release.json", release("/pack.zip", sha256sumOf(good)), good, "",
       {"Delay.clap"}},
      {"rate limit", "/status/403", "", good, "GitHub nicht erreichbar: HTTP 403", {}},
      {"body not JSON", "/release.json", "<html>busy</html>", good,
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'", {}},
      {"no matching asset", "/release.json", R"({"assets":[{"name":"x-windows.zip","browser_download_url":"x"}]})",
       good, "kein passendes Paket für linux/" + arch + " gefunden", {}},
      {"archive missing", "/release.json", release("/gone.zip", ""), good,
       "Download fehlgeschlagen: HTTP 404", {}},
      {"wrong digest", "/release.json", release("/pack.zip", std::string(64, 'a')), good,
       "Download fehlgeschlagen: SHA-256 mismatch: expected " + std::string(64, 'a') + ", got " + sha256sumOf(good), {}},
      {"no module", "/release.json", release("/pack.zip", ""), makeZip({{"readme.txt", "r"}, {"x.CLAP", "u"}}),
       "keine .clap im Archiv gefunden", {}},
      {"parent folder", "/release.json", release("/pack.zip", ""),
       makeZip({{"ok.clap", "1"}, {"A/../../evil.clap", "2"}}),
       "unsicherer Eintrag im Archiv: \"A/../../evil.clap\"", {}},
      {"absolute name", "/release.json", release("/pack.zip", ""), makeZip({{"ok.clap", "1"}, {"/etc/evil.clap", "2"}}),
       "unsicherer Eintrag im Archiv: \"/etc/evil.clap\"", {}},
      {"symbolic link", "/release.json", release("/pack.zip", ""),
       makeZip({{"ok.clap", "1"}, {"link.clap", "/etc/passwd", true}}),
       "unsicherer Eintrag im Archiv: \"link.clap\"", {}},
      {"zip bomb", "/release.json", release("/pack.zip", ""), makeZip({{"ok.clap", "1"}, {"big.clap", zeros}}),
       "Archiv entpackt zu groß", {}},
      {"too many entries", "/release.json", release("/pack.zip", ""),
       makeZip({{"1.clap", "1"}, {"2.clap", "2"}, {"3.clap", "3"}, {"4.clap", "4"}, {"5.clap", "5"}}),
       "zu viele Einträge im Archiv (höchstens 4)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same URLs serve new content in each case.
    srv.put("release.json", c.releaseBody);
    srv.put("pack.zip", c.zip);
    TempDir home, tmp;
    app::FXPackOptions o;
    o.releaseUrl = srv.url(c.releasePath);
    // The client trusts the test server's own CA.
    o.http.caFile = testsupport::HttpsServer::caFile();
    o.http.timeoutSeconds = 20;
    // The clap folder does not exist yet. names() gives an empty list for a missing folder, so the
    // failure cases also hold when no folder is created.
    o.clapFolder = home.path + "/.clap";
    o.tempParent = tmp.path;
    o.arch = arch;
    // With small limits, small archives reach them: the good archive has three entries, within 4.
    o.limits = {.maxEntries = 4, .maxUnpacked = 1 << 20};
    auto r = app::installFXPack(o);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      // The result is the path of the installed module. installed.back() is the single expected
      // name.
      EXPECT_EQ(*r, o.clapFolder + "/" + c.installed.back());
      std::ifstream f(*r);
      std::string content;
      std::getline(f, content);
      // The first line proves which file was copied.
      EXPECT_EQ(content, "module one") << "the nested module, not the upper-case one";
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
    EXPECT_EQ(names(o.clapFolder), c.installed);
    // Temporary unpack folders must be removed after success and after failure.
    EXPECT_TRUE(names(tmp.path).empty()) << "temporary folder left behind";
  }
}

}  // namespace
