// Scanning and printing helpers shared by the equaliser text formats.
// Locale-independent (std::from_chars / std::to_chars), no regular
// expressions; every scan is linear in the text it looks at.
//
// Thread contract: pure functions, any thread (not audio threads: the
// printers allocate).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dsp::eqtext {

// Texts longer than this are refused by the readers.
inline constexpr std::size_t kMaxText = 1 << 20;
inline constexpr std::string_view kTooLarge = "equaliser text too large (more than 1 MiB)";

// Removes every carriage return and splits at line feeds.
std::vector<std::string_view> Lines(std::string_view text, std::string& storage);

bool IsBlank(char c);
std::string_view Trim(std::string_view s);
std::size_t SkipBlanks(std::string_view s, std::size_t pos);
// Case-insensitive: does s continue with `word` (lower case) at pos?
bool HasWordAt(std::string_view s, std::size_t pos, std::string_view word);
// Is there a word boundary (as in regular expressions' \b) before pos?
bool BoundaryAt(std::string_view s, std::size_t pos);

// A whole field read as a number: its first comma counts as a decimal
// point; any form the floating-point reader accepts (1e3, +5); finite only.
std::optional<double> ReadNumber(std::string_view field);

// A number written the narrow way at pos: digits with an optional fraction
// after a point or a comma, and a sign when `sign` allows it. On success
// `pos` moves past it.
std::optional<double> ScanNumber(std::string_view s, std::size_t& pos, bool sign);

// Rounds to a multiple of 0.1, halves away from zero.
double RoundTenth(double v);
// Shortest exact decimal without exponent (31.5, 1000, -0); non-finite as 0.
std::string Shortest(double v);

}  // namespace dsp::eqtext
