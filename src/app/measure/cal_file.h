// Microphone calibration files: text with frequency and level pairs, as
// measurement microphones are shipped with, mapped onto the analyser's 31
// bands. The engine subtracts the result from the channel's analyser levels.
//
// Thread contract: pure functions; any control thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app {

// Calibration files hold a few hundred lines; anything larger is not one.
inline constexpr std::size_t kMaxCalFileBytes = 1u << 20;

// 31 levels in dB, one per analyser band, interpolated in log frequency
// between the file's points and held flat beyond its ends. Comment, header
// and sensitivity lines are skipped, decimal commas read as points, fields
// after the second ignored. Errors: "no frequency/dB pairs found" (fewer
// than two points), "calibration line N: number is not finite" (NaN,
// infinity, or beyond the range of double), "calibration levels out of
// range" (the interpolation overflowed).
base::Result<std::vector<double>> parseCalFile(std::string_view text);

// Reads and parses a regular file of at most kMaxCalFileBytes.
base::Result<std::vector<double>> readCalFile(const std::string& path);

}  // namespace app
