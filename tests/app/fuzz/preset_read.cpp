// Preset files come from anywhere (shared by users, cut short, edited by
// hand): decoding gives a preset or the error, never a crash, and a preset
// written back decodes to the same preset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/files/driver_ids.h"
#include "app/files/preset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto p = app::decodePreset(text);
  if (!p) return 0;
  // Device identifiers are outside input too.
  std::set<std::string> present;
  for (const auto& c : p->channels) {
    if (auto r = app::renamedDriverID(c.deviceId)) present.insert(*r);
  }
  app::migrateDriverIDs(*p, present);
  const auto again = app::decodePreset(app::encodePreset(*p));
  if (!again) std::abort();
  // Texts with invalid UTF-8 are replaced on writing; compare the encodings.
  if (app::encodePreset(*again) != app::encodePreset(*p)) std::abort();
  return 0;
}
