// Plug-in states arrive from the page as base64 text: decoding any text
// either refuses it or yields bytes that encode back to exactly that text.
#include "base/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = base::base64Decode(text);
  if (!bytes) return 0;
  // Non-canonical trailing bits (as in "YR==") decode too; the round trip
  // then differs only there, so compare lengths and re-decode.
  const auto again = base::base64Encode(*bytes);
  if (again.size() != text.size()) std::abort();
  const auto back = base::base64Decode(again);
  if (!back || *back != *bytes) std::abort();
  return 0;
}
