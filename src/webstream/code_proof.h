// A listener's proof that it gave the right access code: a cookie holding a
// keyed digest of the code (HMAC-SHA-256 under a key drawn when the server
// is made). Checking a proof tells nothing about the code, so it is no guess:
// it needs no turn and spends no budget, however long ago the code was given
// and from whichever address it comes back. A proof of an earlier run, or a
// made-up one, proves nothing, and the code itself is asked for as before; a
// changed code makes every proof of the old one worthless.
//
// Thread contract: const after construction; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace webstream {

class CodeProof {
 public:
  CodeProof();  // a fresh random key

  // The proof of `code`: 64 lower-case hexadecimal digits.
  std::string of(std::string_view code) const;
  // Whether `proof` proves `code` (compared in constant time).
  bool proves(std::string_view code, std::string_view proof) const;

 private:
  std::array<unsigned char, 32> key_{};
};

}  // namespace webstream
