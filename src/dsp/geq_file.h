// The GraphicEQ text format (frequency and gain pairs) of the graphic
// equaliser's files, and the mapping of an imported curve onto band
// frequencies.
//
// Thread contract: pure functions for control threads (they allocate).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dsp {

// Imported points, sorted by frequency, without duplicate frequencies.
struct GraphicEQPoints {
  std::vector<double> freqs;  // Hz
  std::vector<double> gains;  // dB
};

// "# comment" (when not empty), then one "GraphicEQ: f g; f g; ..." line;
// gains rounded to 0.1 dB, missing gains written as 0.
std::string FormatGraphicEQ(std::span<const double> freqs, std::span<const double> gains,
                            std::string_view comment);

// Points of every "GraphicEQ:" line, or when there are none, of plain
// "frequency gain [db]" lines. Error when fewer than two points remain.
base::Result<GraphicEQPoints> ParseGraphicEQ(std::string_view text);

// The curve (freqs ascending) read at each target frequency: log-frequency
// interpolation, held flat beyond its ends, limited to -12..+12 dB and
// rounded to 0.1 dB. All 0 for an empty curve.
std::vector<double> MapGains(std::span<const double> freqs, std::span<const double> gains,
                             std::span<const double> targets);

}  // namespace dsp
