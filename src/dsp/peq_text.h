// The REW / Equalizer APO parametric filter text of the parametric
// equaliser's files.
//
// Thread contract: pure functions for control threads (they allocate).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dsp/peq_filter.h"

namespace dsp {

// "# comment" (when not empty), "Preamp: %.1f dB", then one
// "Filter N: ON|OFF ..." line per filter, each sanitised at 48 kHz first.
std::string FormatPEQText(std::span<const PEQFilter> filters, double preampDB, std::string_view comment);

struct PEQText {
  std::vector<PEQFilter> filters;  // enabled, sanitised at 48 kHz, at most 20
  double preampDB = 0;             // sum of every preamp line
  int skipped = 0;                 // filter lines that could not be used
};

// Reads every preamp and filter line; unusable filter lines are counted as
// skipped. Error only when no line at all was recognised.
base::Result<PEQText> ParsePEQText(std::string_view text);

}  // namespace dsp
