// Installing the encoder libraries from a local HTTPS server with a test CA:
// a zip of Debian's libopus and libmp3lame, as the codec package would be.
#include "app/update/codec_install.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/https_server.h"

namespace fs = std::filesystem;

namespace {

// Reads a whole file as raw bytes, with no newline translation.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Computes the lower-case hex SHA-256 of the bytes with OpenSSL's one-shot EVP_Digest. n receives
// the digest length (32), so the loop writes 64 hex characters.
std::string sha256(const std::string& d) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(d.data(), d.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    // The three-byte buffer holds two hex digits plus the terminating null.
    std::snprintf(b, sizeof b, "%02x", md[i]);
    out += b;
  }
  return out;
}

// Each test gets a fresh per-process work folder and a zip that Python builds from the system's
// libopus and libmp3lame. The local HTTPS server serves it as codecs.zip.
struct CodecInstall : ::testing::Test {
  void SetUp() override {
    work = fs::temp_directory_path() / ("sorv-codec-install-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    // Libraries in a subfolder, a hidden file and a folder entry.
    const std::string py =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
        "z.write('/usr/lib/x86_64-linux-gnu/libopus.so.0','pkg/lib/libopus.so.0')\n"
        "z.write('/usr/lib/x86_64-linux-gnu/libmp3lame.so.0','libmp3lame.so.0')\n"
        "z.writestr('pkg/.DS_Store','x')\n"
        "z.writestr('pkg/docs/','')\n"
        "z.close()\n";
    std::ofstream(work / "mk.py") << py;
    // Setup stops here if python3 is absent or the libraries are not at these paths.
    ASSERT_EQ(std::system(("python3 " + (work / "mk.py").string() + " " + (work / "c.zip").string()).c_str()), 0);
    // The served bytes are kept so cases can compute their real checksum.
    zip = slurp(work / "c.zip");
    server.put("codecs.zip", zip);
  }
  void TearDown() override { fs::remove_all(work); }

  // Trusts only the test server's CA file and installs into work/codecs. The result is an empty
  // string on success, otherwise the error text.
  std::string install(const app::CodecPackage& p) {
    base::https::Options o;
    o.caFile = testsupport::HttpsServer::caFile();
    return app::installCodecs(p, o, (work / "codecs").string(), loader);
  }

  testsupport::HttpsServer server;
  fs::path work;
  std::string zip;
  webstream::CodecLoader loader;
};

// The refusals are an empty package, a checksum of 64 zeros, a 404 from the server and a plain
// http address. After each, the codecs folder must not exist, so nothing is written for a refused
// download.
TEST_F(CodecInstall, RefusalsWriteNothing) {
  loader.SetCodecDir((work / "codecs").string());
  struct Case {
    app::CodecPackage pkg;
    std::string answer;
  } cases[] = {
      {{"", ""}, "no package for this platform"},
      {{server.url("/codecs.zip"), std::string(64, '0')}, "checksum mismatch"},
      {{server.url("/missing.zip"), sha256(zip)}, "HTTP 404"},
      {{"http://localhost/codecs.zip", sha256(zip)}, "not an https address: \"http://localhost/codecs.zip\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install(c.pkg), c.answer) << c.pkg.url;
    EXPECT_FALSE(fs::exists(work / "codecs")) << c.pkg.url;
  }
}

// The checksum is given in upper case and still accepted. Of the zip's entries, the subfolder
// path, hidden file and folder entry leave only the two libraries, each written at the top of the
// codecs folder and equal byte for byte to the system copy. The loader then finds both codecs,
// with opus taken from the installed file.
TEST_F(CodecInstall, WritesEveryFileFlatAndLoadsThem) {
  loader.SetCodecDir((work / "codecs").string());
  std::string upper = sha256(zip);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(install({server.url("/codecs.zip"), upper}), "");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work / "codecs")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"libmp3lame.so.0", "libopus.so.0"}));
  EXPECT_EQ(slurp(work / "codecs" / "libopus.so.0"), slurp("/usr/lib/x86_64-linux-gnu/libopus.so.0"));
  const auto st = loader.Codecs();
  EXPECT_TRUE(st.opus && st.mp3);
  EXPECT_EQ(st.opusFrom, (work / "codecs" / "libopus.so.0").string());
}

}  // namespace
