/*
 * Brings a parametric filter within the equaliser's limits: an unknown type becomes PK, NaN counts
 * as 0, frequency, gain and Q are clamped, and a non-positive Q takes a default that depends on
 * the type.
 */
#include "dsp/peq_filter.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace dsp {

namespace {

constexpr std::array<std::string_view, 6> kTypes = {"PK", "LS", "HS", "LP", "HP", "NO"};

double finiteOr0(double v) { return std::isnan(v) ? 0.0 : v; }

}  // namespace

PEQFilter Sanitize(PEQFilter f, double fs) {
  if (std::find(kTypes.begin(), kTypes.end(), f.type) == kTypes.end()) f.type = "PK";
  if (!(fs > 0) || !std::isfinite(fs)) fs = 48000;
  // Raise first, then cap: at absurdly low rates the cap wins.
  f.freq = std::min(std::max(finiteOr0(f.freq), kPEQMinFreq), kPEQMaxFreqRatio * fs);
  f.gain = std::clamp(finiteOr0(f.gain), kPEQMinGain, kPEQMaxGain);
  double q = finiteOr0(f.q);
  if (q <= 0) q = f.type == "NO" ? 10.0 : 0.7071;
  f.q = std::clamp(q, kPEQMinQ, kPEQMaxQ);
  return f;
}

}  // namespace dsp
