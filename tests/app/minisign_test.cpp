/*
 * Checks verifyMinisign against signatures made by a real minisign key pair, in both the legacy
 * and the prehashed signature forms. For each form it signs one file with a trusted comment, then
 * passes good, tampered-file, foreign-key, altered-comment and non-signature inputs. Each case
 * expects either that trusted comment back or one exact error text. A last call with a 4-byte size
 * limit expects the file to be refused as too large before any signature check.
 */
#include "app/update/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/minisign_keys.h"

namespace {

namespace fs = std::filesystem;

TEST(Minisign, ChecksFileKeyAndTrustedComment) {
  testsupport::MinisignPair pair, other;
  // Both pairs are made with the minisign tool, so without it the test stops here with that
  // message.
  ASSERT_TRUE(pair.ok && other.ok) << "needs minisign";
  const auto key = app::parseMinisignKey(pair.publicKey());
  ASSERT_TRUE(key) << key.error().text;
  const fs::path file = pair.dir / "Sorvane-X-1.50.0-linux-amd64";
  std::ofstream(file) << "new program";
  const fs::path tampered = pair.dir / "tampered";
  std::ofstream(tampered) << "new program!";

  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string comment = "version:1.50.0 file:Sorvane-X-1.50.0-linux-amd64";
    const std::string good = pair.sign(file, comment, legacy);
    ASSERT_FALSE(good.empty());
    std::string altered = good;
    // Only the first "1.50.0" in the signature text is changed, after signing, so the file and key
    // still match and the refusal must come from the comment check.
    altered.replace(altered.find("1.50.0"), 6, "1.60.0");
    const struct {
      const char* name;
      fs::path file;
      std::string sig;
      std::string error;  // empty: valid
    } cases[] = {
        {"good", file, good, ""},
        {"tampered file", tampered, good, "invalid signature"},
        {"other key", file, other.sign(file, comment, legacy),
         "wrong key " + app::keyIdText(app::parseMinisignKey(other.publicKey())->id)},
        {"altered trusted comment", file, altered, "invalid trusted comment"},
        {"not a signature", file, "hello\n", "malformed signature: not a minisign signature"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The 1 << 20 byte limit is far above the 11-byte file, so size never decides these cases.
      auto r = app::verifyMinisign(c.file, c.sig, *key, 1 << 20);
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, comment);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.error);
      }
    }
  }
  // A limit of 4 bytes is below the 11 bytes of "new program", so a valid signature is still
  // refused.
  EXPECT_EQ(app::verifyMinisign(file, pair.sign(file, "x", false), *key, 4).error().text, "file too large");
}

}  // namespace
