// Repairing device identifiers of the maker's virtual audio driver, which
// was renamed: identifiers whose bytes begin "SorvaneEQ_" now begin
// "SorvaneX_", and device names "SorvaneEQ ..." read "Sorvane X ...".
// Presets saved before the rename are repaired when they are read.
//
// Thread contract: pure functions on plain values.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/files/preset.h"

namespace app {

// The new-name identifier text for an old-name one: the same number of
// bytes, the freed byte zero, lower-case hex. nullopt when `id` is not hex,
// empty, or not an old-name identifier.
std::optional<std::string> renamedDriverID(std::string_view id);

// Moves every device of the preset (channels, then buses, then the cue
// output) that is missing from `present` onto its new-name identifier when
// that one is present, renaming "SorvaneEQ " names to "Sorvane X ". Answers
// the number of devices moved.
int migrateDriverIDs(Preset& p, const std::set<std::string>& present);

}  // namespace app
