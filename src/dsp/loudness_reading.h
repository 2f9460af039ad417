// One loudness reading as the levels record carries it under "loud".
#pragma once

#include <nlohmann/json.hpp>

namespace dsp {

// -120 in m, s, i and tp means "no value yet"; lra and sec start at 0.
struct LoudnessReading {
  double Momentary = -120;  // LUFS, last 400 ms
  double ShortTerm = -120;  // LUFS, last 3 s
  double Integrated = -120; // LUFS, gated, since reset
  double TruePeak = -120;   // dBTP, since reset
  double Range = 0;         // LU, EBU Tech 3342
  double Seconds = 0;       // audio time since reset

  bool operator==(const LoudnessReading&) const = default;
};

// Keys in field order when written to nlohmann::ordered_json; missing or
// null keys read as 0.
template <class Json>
void to_json(Json& j, const LoudnessReading& r) {
  j = Json{{"m", r.Momentary}, {"s", r.ShortTerm}, {"i", r.Integrated},
           {"tp", r.TruePeak},  {"lra", r.Range},   {"sec", r.Seconds}};
}

template <class Json>
void from_json(const Json& j, LoudnessReading& r) {
  auto num = [&](const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->template get<double>() : 0.0;
  };
  r.Momentary = num("m");
  r.ShortTerm = num("s");
  r.Integrated = num("i");
  r.TruePeak = num("tp");
  r.Range = num("lra");
  r.Seconds = num("sec");
}

}  // namespace dsp
