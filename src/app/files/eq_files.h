// What importing an equaliser file answers the page: main::EQImport for the
// graphic equalisers, main::PEQImport for the parametric one (JSON keys in
// field order), and the names the export dialogs propose.
//
// Thread contract: plain values and pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "base/json_optional.h"
#include "dsp/peq_filter.h"

namespace app {

struct EQImport {
  std::string name;            // the file's base name
  std::vector<double> gains;   // dB, one per band of the requested equaliser
  std::int64_t points = 0;     // frequency points read from the file
  bool operator==(const EQImport&) const = default;
};

struct PEQImport {
  std::string name;                     // the file's base name
  std::vector<dsp::PEQFilter> filters;  // enabled, within the equaliser's limits
  double preamp = 0;                    // dB
  std::int64_t skipped = 0;             // filter lines that were not usable
  bool operator==(const PEQImport&) const = default;
};

template <base::JsonValue J>
void to_json(J& j, const EQImport& v) {
  j = J::object();
  j["name"] = v.name;
  j["gains"] = v.gains;
  j["points"] = v.points;
}

template <base::JsonValue J>
void to_json(J& j, const PEQImport& v) {
  j = J::object();
  j["name"] = v.name;
  j["filters"] = v.filters;
  j["preamp"] = base::finiteOr0(v.preamp);
  j["skipped"] = v.skipped;
}

// Every blank, "/", "\" and ":" of an equaliser's name becomes "-", so the
// name can stand in a file name.
std::string sanitisedEQName(std::string_view name);

}  // namespace app
