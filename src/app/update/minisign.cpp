/*
 * Parses minisign public keys and signature files from their base64 lines into fixed-size byte
 * arrays, and checks files against them with OpenSSL's raw Ed25519. verifyMinisign chains the
 * steps: parse the signature, compare key ids, build the signed message with signedMessage, verify
 * it, then verify the global signature over the file signature followed by the trusted comment.
 */
#include "app/update/minisign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.h"

namespace app {

namespace {

constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a text, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines(std::string_view t) {
  std::vector<std::string_view> out;
  while (!t.empty()) {
    size_t end = t.find('\n');
    std::string_view l = t.substr(0, end);
    if (l.ends_with('\r')) l.remove_suffix(1);
    out.push_back(l);
    if (end == std::string_view::npos) break;
    t.remove_prefix(end + 1);
  }
  return out;
}

template <size_t N>
void copyTo(std::array<std::uint8_t, N>& out, const std::uint8_t* p) {
  std::memcpy(out.data(), p, N);
}

// Ed25519 is verified in one shot with no digest named, as OpenSSL requires for this key type. The
// signature is always read as 64 bytes, and any allocation or setup failure counts as a failed
// check.
bool ed25519Verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const std::uint8_t* msg,
                   size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pk(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pk || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// The whole file (legacy signatures cover the bytes themselves) or its
// BLAKE2b-512 digest, read in pieces.
base::Result<std::vector<std::uint8_t>> signedMessage(const std::string& file, bool prehashed,
                                                      std::uint64_t maxBytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::errorf("open {}: {}", file, std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st{};
  if (::fstat(fd, &st) != 0) return base::errorf("stat {}: {}", file, std::strerror(errno));
  // An oversized file is refused before any read. The running total in the loop catches growth
  // after this check.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return base::Error{"file too large"};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (prehashed && (!md || EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) != 1)) {
    return base::Error{"BLAKE2b-512 unavailable"};
  }
  std::vector<std::uint8_t> whole;
  // Reads 1 MiB at a time. A prehashed file is only fed to the digest and never held whole; a
  // legacy file is collected whole, up to maxBytes.
  std::vector<std::uint8_t> buf(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::errorf("read {}: {}", file, std::strerror(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > maxBytes) return base::Error{"file too large"};  // grew while read
    if (prehashed) {
      EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n));
    } else {
      whole.insert(whole.end(), buf.begin(), buf.begin() + n);
    }
  }
  if (!prehashed) return whole;
  std::vector<std::uint8_t> digest(64);
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest.data(), &len);
  return digest;
}

}  // namespace

base::Result<MinisignKey> parseMinisignKey(std::string_view text) {
  // The key is the last line that is not a comment.
  std::string_view line;
  for (auto l : lines(text)) {
    if (!l.empty() && !l.starts_with("untrusted comment:")) line = l;
  }
  auto raw = base::base64Decode(line);
  // A decoded key is 42 bytes: the algorithm "Ed" (2 bytes), the key id at offset 2 (8 bytes) and
  // the Ed25519 key at offset 10 (32 bytes).
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return base::Error{"malformed public key"};
  MinisignKey k;
  copyTo(k.id, raw->data() + 2);
  copyTo(k.key, raw->data() + 10);
  return k;
}

base::Result<MinisignSignature> parseMinisignSignature(std::string_view text) {
  const auto l = lines(text);
  if (l.size() < 4 || !l[0].starts_with("untrusted comment:") || !l[2].starts_with(kTrusted)) {
    return base::Error{"malformed signature: not a minisign signature"};
  }
  auto sig = base::base64Decode(l[1]);
  auto global = base::base64Decode(l[3]);
  // A signature is 74 bytes: 2 for the algorithm, the 8-byte key id at offset 2 and the 64-byte
  // signature at offset 10.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return base::Error{"malformed signature: bad encoding"};
  }
  MinisignSignature s;
  const std::string_view alg(reinterpret_cast<const char*>(sig->data()), 2);
  if (alg == "ED") {
    s.prehashed = true;
  } else if (alg != "Ed") {
    return base::Error{"malformed signature: unknown algorithm"};
  }
  copyTo(s.keyId, sig->data() + 2);
  copyTo(s.signature, sig->data() + 10);
  s.trustedComment = std::string(l[2].substr(kTrusted.size()));
  copyTo(s.globalSignature, global->data());
  return s;
}

std::string keyIdText(const std::array<std::uint8_t, 8>& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  // Bytes are written from last to first, two hex digits each. An id whose last byte is 0xAB
  // therefore starts with "AB".
  for (size_t i = id.size(); i-- > 0;) {
    s += digits[id[i] >> 4];
    s += digits[id[i] & 15];
  }
  return s;
}

base::Result<std::string> verifyMinisign(const std::string& file, std::string_view signatureText,
                                         const MinisignKey& key, std::uint64_t maxBytes) {
  auto sig = parseMinisignSignature(signatureText);
  if (!sig) return sig.error();
  // Key ids are compared before the file is opened, so a signature made with another key costs no
  // read of a large file.
  if (sig->keyId != key.id) return base::errorf("wrong key {}", keyIdText(sig->keyId));
  auto msg = signedMessage(file, sig->prehashed, maxBytes);
  if (!msg) return msg.error();
  if (!ed25519Verify(key.key, sig->signature.data(), msg->data(), msg->size())) {
    return base::Error{"invalid signature"};
  }
  // The trusted comment is signed together with the file's signature.
  std::vector<std::uint8_t> bound(sig->signature.begin(), sig->signature.end());
  bound.insert(bound.end(), sig->trustedComment.begin(), sig->trustedComment.end());
  if (!ed25519Verify(key.key, sig->globalSignature.data(), bound.data(), bound.size())) {
    return base::Error{"invalid trusted comment"};
  }
  return sig->trustedComment;
}

}  // namespace app
