// The update feed and the release record come from web servers: decoding
// gives a record or nothing/an error, never a crash, and comparing their
// versions never crashes on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto f = app::parseUpdateFeed(text)) (void)app::versionNewer(f->version, "1.42.054");
  if (auto r = app::parseReleaseInfo(text)) (void)app::versionNewer(r->tag, "1.42.054");
  (void)app::versionNewer(text, text);
  return 0;
}
