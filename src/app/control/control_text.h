// Text helpers shared by the remote-control routes and targets: channel-name
// matching, code points.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Channel names match with white space trimmed at both ends, ignoring case.
bool sameName(std::string_view a, std::string_view b);

// The text's code points; bytes that are not valid UTF-8 become U+FFFD.
std::u32string codePoints(std::string_view utf8);

}  // namespace app
