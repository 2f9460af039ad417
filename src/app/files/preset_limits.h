// What a preset may hold, checked on the parsed document before any record
// is built: no more buses than the mixer has slots, no more channels than a
// desk this mixer runs, and no list or text longer than its strip can use.
// The document bounds of base::parseJson keep the text itself cheap; these
// keep the records built from it, and the page's copy of them, small (a
// 3 MB file of a million empty channel records would otherwise cost some
// hundreds of megabytes here and gigabytes in the page).
//
// Thread contract: plain values and functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>

namespace app {

// The engine adds channels one at a time without a cap of its own, each a
// capture stream, rings to its buses and a strip in the page: far more than
// any desk the program runs is no mixer a user kept.
inline constexpr std::size_t kMaxPresetChannels = 256;
inline constexpr std::size_t kMaxPresetHotkeys = 1024;
inline constexpr std::size_t kMaxPresetSlots = 64;     // effect slots of one strip
inline constexpr std::size_t kMaxPresetParams = 16384;  // parameter values of one slot
// Names, device identifiers (512 hex digits), plug-in paths and ids; a
// plug-in's saved state is bounded by the file alone.
inline constexpr std::size_t kMaxPresetText = 4096;

// Throws base::FieldError naming the first list or text beyond its limit
// ("channels holds 999000 entries; the mixer takes at most 256"). Values of
// the wrong kind are left to the record's own reading.
void checkPresetLimits(const nlohmann::json& preset);

}  // namespace app
