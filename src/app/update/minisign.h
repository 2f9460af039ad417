// Detached minisign signatures of release files, checked in-process with
// OpenSSL: Ed25519 over the file ("Ed", legacy) or over its BLAKE2b-512
// digest ("ED", prehashed), and a second Ed25519 signature binding the
// trusted comment to the first.
//
// Thread contract: plain functions; any control thread (they read files).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// A public key: its base64 line alone, or a whole ".pub" file.
base::Result<MinisignKey> parseMinisignKey(std::string_view text);

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> globalSignature{};
};

// A ".minisig" file's four lines.
base::Result<MinisignSignature> parseMinisignSignature(std::string_view text);

// The key id as minisign prints it (upper-case hex, most significant first).
std::string keyIdText(const std::array<std::uint8_t, 8>& id);

// Checks `file` against the signature text and the key; answers the trusted
// comment. Errors: "malformed signature: …", "wrong key <id>", "file too
// large", "invalid signature", "invalid trusted comment", or the file's
// read error. Files up to maxBytes.
base::Result<std::string> verifyMinisign(const std::string& file, std::string_view signatureText,
                                         const MinisignKey& key, std::uint64_t maxBytes);

}  // namespace app
