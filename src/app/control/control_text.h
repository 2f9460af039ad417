// Text helpers shared by the remote-control routes and targets: decimal
// integers as the routes read them, channel-name matching, code points.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// A decimal integer with an optional sign and nothing else ("+7", "-1", "12");
// none for anything else, including values outside int.
std::optional<int> parseDecimal(std::string_view s);

// Channel names match with white space trimmed at both ends, ignoring case.
bool sameName(std::string_view a, std::string_view b);

// The text's code points; bytes that are not valid UTF-8 become U+FFFD.
std::u32string codePoints(std::string_view utf8);

}  // namespace app
