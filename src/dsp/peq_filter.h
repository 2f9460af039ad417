// One parametric filter as the bus record, the equaliser files and the page
// hold it, with the rule that brings it into the parametric equaliser's limits.
//
// Thread contract: plain value; Sanitize is pure and allocation-free unless the
// type text must be replaced (control threads only, like the JSON mapping).
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "base/json_fields.h"

namespace dsp {

struct PEQFilter {
  bool on = false;
  std::string type;  // "PK", "LS", "HS", "LP", "HP" or "NO"
  double freq = 0;   // Hz, centre or corner
  double gain = 0;   // dB; used by PK, LS and HS only
  double q = 0;
  bool operator==(const PEQFilter&) const = default;
};

// Limits of the parametric equaliser.
inline constexpr double kPEQMinFreq = 10;
inline constexpr double kPEQMaxFreqRatio = 0.45;  // of the sample rate
inline constexpr double kPEQMinGain = -24;
inline constexpr double kPEQMaxGain = 12;
inline constexpr double kPEQMinQ = 0.1;
inline constexpr double kPEQMaxQ = 40;

// A copy of f within the limits at sample rate fs (fs <= 0 counts as 48000):
// an unknown type becomes "PK", frequency, gain and Q are clamped, Q <= 0
// becomes 0.7071 (10 for a notch). A value that is not a number counts as 0,
// so nothing non-finite reaches a filter design.
PEQFilter Sanitize(PEQFilter f, double fs);

// JSON keys "on", "type", "freq", "gain", "q". Missing or null keys read as
// zero values; a key of the wrong kind throws base::FieldError. Values
// that are not finite are written as 0.
template <class Json>
void to_json(Json& j, const PEQFilter& f) {
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  j = Json::object();
  j["on"] = f.on;
  j["type"] = f.type;
  j["freq"] = finite(f.freq);
  j["gain"] = finite(f.gain);
  j["q"] = finite(f.q);
}

template <class Json>
void from_json(const Json& j, PEQFilter& f) {
  const auto& obj = base::recordObject(j);
  base::readField(obj, "on", f.on);
  base::readField(obj, "type", f.type);
  base::readField(obj, "freq", f.freq);
  base::readField(obj, "gain", f.gain);
  base::readField(obj, "q", f.q);
}

}  // namespace dsp
