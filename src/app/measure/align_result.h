// The answer of the alignment measurement between two buses, and how it is
// summarised from the takes' arrival times.
//
// Thread contract: plain values.
#pragma once

#include <nlohmann/json.hpp>

#include <vector>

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

// Arrival times of every pass (ms, one per pass and bus, in pass order) and
// the lowest quality seen. Medians take the upper middle of an even count.
AlignResult summariseAlignment(std::vector<double> refMS, std::vector<double> targetMS, double lowestQuality);

}  // namespace app
