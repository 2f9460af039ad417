/*
 * Draws a 32-byte random key once and derives every proof from it. of spells the HMAC-SHA-256
 * digest of the code as 64 hex digits, and proves recomputes that proof and compares it.
 */
#include "webstream/code_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstddef>
#include <stdexcept>

namespace webstream {

CodeProof::CodeProof() {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) throw std::runtime_error("no random source");
}

std::string CodeProof::of(std::string_view code) const {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(code.data()),
       code.size(), md, &n);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

bool CodeProof::proves(std::string_view code, std::string_view proof) const {
  // The length check runs first, so CRYPTO_memcmp reads proof only when it holds exactly
  // want.size() bytes.
  if (proof.size() != 2 * static_cast<std::size_t>(EVP_MD_size(EVP_sha256()))) return false;  // mostly none at all
  const std::string want = of(code);
  return CRYPTO_memcmp(want.data(), proof.data(), want.size()) == 0;
}

}  // namespace webstream
