// Standard base64 (RFC 4648 alphabet, padded) for plug-in states the page
// stores in presets, signature files and image data URLs.
//
// Threads: plain functions; any thread but audio threads (they allocate).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string base64Encode(std::span<const std::uint8_t> bytes);

// The bytes of a padded base64 text; nullopt when the text is not exactly
// that (a length that is not a multiple of 4, characters outside the
// alphabet, white space, padding anywhere but at the end).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace base
