// Reading request targets (remote control, listening server): path and query split,
// percent decoding, query values and path cleaning as a standard request
// router does them.
//
// Thread contract: pure functions, any thread. Input is outside input: every
// byte sequence is handled, none throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

struct Target {
  std::string_view path;   // escaped, as sent
  std::string_view query;  // raw, without "?"
};
Target splitTarget(std::string_view target);

// Percent escapes decoded; none for a "%" not followed by two hex digits.
// In query values "+" also stands for a blank.
std::optional<std::string> pathUnescape(std::string_view s);
std::optional<std::string> queryUnescape(std::string_view s);

// The first value of a key in a raw query ("a=1&b=2"); pairs that do not
// decode are skipped. None when the key is absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

// "." and ".." elements resolved, repeated "/" folded, a leading "/" added; a
// trailing "/" kept when the path ends in one.
std::string cleanPath(std::string_view path);

}  // namespace base
