// The answer of the alignment measurement between two buses, and how it is
// summarised from the takes' arrival times.
//
// Thread contract: plain values.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"

namespace app {

// Milliseconds, each rounded to 0.1 ms; quality rounded to a whole number.
struct AlignResult {
  double refMS = 0;     // median arrival from the reference bus
  double targetMS = 0;  // median arrival from the target bus
  double deltaMS = 0;   // median of the per-pass differences (target − reference)
  double spreadMS = 0;  // largest minus smallest per-pass difference
  double quality = 0;   // lowest detection quality of all takes
  bool operator==(const AlignResult&) const = default;
};

inline void to_json(nlohmann::json& j, const AlignResult& v) {
  j = {{"refMS", v.refMS}, {"targetMS", v.targetMS}, {"deltaMS", v.deltaMS}, {"spreadMS", v.spreadMS},
       {"quality", v.quality}};
}

// The detection quality below which a take counts as not detected.
inline constexpr double kMinAlignQuality = 4;

// One take's arrival in ms (48 kHz), timed from the chirp's first sample as
// its device played it (`chirpStart`, samples into the recording; unknown
// when the device never reported it). The error "chirp not detected on bus
// <bus + 1> (quality <q>) — …" for no known start, an arrival more than
// `kAlignEarlyMS` before that start (a spurious early detection) or too low a
// quality. The two ends' timing reports scatter by a fraction of a
// millisecond, so a loopback that hears the chirp as it plays reads arrivals
// just below 0; they are kept as read, since the result is a difference.
inline constexpr double kAlignEarlyMS = 1.0;
base::Result<double> takeArrivalMS(std::int64_t lag, double quality, std::optional<double> chirpStart,
                                   std::int64_t bus);

// Arrival times of every pass (ms, one per pass and bus, in pass order) and
// the lowest quality seen. Medians take the upper middle of an even count.
AlignResult summariseAlignment(std::vector<double> refMS, std::vector<double> targetMS, double lowestQuality);

}  // namespace app
