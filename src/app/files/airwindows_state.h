// The saved state of the Airwindows Consolidated plug-in as far as the mixer
// writes and reads it: "VC2!", a 32-bit little-endian length, then one line
// of XML ending in a zero byte. The mixer picks the algorithm by writing
// this state; the ten generic parameters are awp_0 .. awp_9.
//
// Threads: plain functions of their arguments; the defaults table is
// immutable.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Attribute name to value text, as read from a state.
using AwAttrs = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t kAwParams = 10;
// Parameter id of generic parameter 0; the others follow.
inline constexpr std::uint32_t kAwFirstParamId = 0xAF87DF5C;

// The state selecting algorithm name with parameter i = values[i] (0 past
// the list); inlev, outlev and monoBehaviour are taken over from previous
// when present and not empty.
std::vector<std::uint8_t> awBuildState(std::string_view name, std::span<const double> values,
                                       const AwAttrs& previous);

// currentProcessorName, inlev, outlev and monoBehaviour of a state (a later
// occurrence wins). Nothing else is checked; 8 bytes or fewer give nothing.
AwAttrs awParseState(std::span<const std::uint8_t> state);

// Starting values of the generic parameters for the algorithms we know
// well; other algorithms take the plug-in's own parameter defaults.
const std::map<std::string, std::vector<double>, std::less<>>& awDefaults();

// A number as the state writes it: the shortest text that reads back as the
// same double, in exponent form below 1e-4 and from 1e6 on ("1e-05").
std::string awNumber(double v);

}  // namespace app
