/*
 * Gathers the meter record from the engine's separate reads in BuildLevels and writes it out as
 * JSON through one template shared by the plain and the key-ordered JSON types. Non-finite values
 * are replaced before they reach the JSON, since JSON holds no infinity or NaN: a level becomes
 * the -120 dB floor and a gain reduction becomes 0.
 */
#include "app/levels_info.h"

#include <cmath>
#include <string>

#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "engine/levels.h"
#include "engine/measure.h"

namespace app {

namespace {

double levelOrFloor(double db) { return std::isfinite(db) ? db : -120.0; }
double reductionOr0(double db) { return std::isfinite(db) ? db : 0.0; }

// One body serves both JSON types, so the two to_json overloads write the same keys; channels and
// loops go out as objects keyed by the decimal id, so channel 7 becomes key "7".
template <class J>
void levelsToJson(J& j, const LevelsInfo& v) {
  j = J::object();
  J chans = J::object();
  for (const auto& [id, db] : v.channels) chans[std::to_string(id)] = levelOrFloor(db);
  j["channels"] = std::move(chans);
  J buses = J::array(), gr = J::array();
  for (double db : v.buses) buses.push_back(levelOrFloor(db));
  for (double db : v.gainRed) gr.push_back(reductionOr0(db));
  j["buses"] = std::move(buses);
  j["gainRed"] = std::move(gr);
  J loud = J::object();
  for (const auto& [key, reading] : v.loud) loud[key] = reading;
  j["loud"] = std::move(loud);
  j["cue"] = levelOrFloor(v.cue);
  j["cueGR"] = reductionOr0(v.cueGR);
  j["drops"] = v.drops;
  j["underruns"] = v.underruns;
  j["heals"] = v.heals;
  j["ratepins"] = v.ratepins;
  j["rateadapts"] = v.rateadapts;
  j["engineSR"] = v.engineSR;
  J loops = J::object();
  for (const auto& [id, list] : v.loops) loops[std::to_string(id)] = list;
  j["loops"] = std::move(loops);
  j["busLoop"] = v.busLoop;
}

}  // namespace

void to_json(nlohmann::json& j, const LevelsInfo& v) { levelsToJson(j, v); }
void to_json(nlohmann::ordered_json& j, const LevelsInfo& v) { levelsToJson(j, v); }

LevelsInfo BuildLevels(engine::Engine& e) {
  LevelsInfo v;
  // The engine's reads in their fixed order, each under the lock briefly.
  engine::StripLevels lv = engine::Levels(e);
  v.channels = std::move(lv.channels);
  v.buses = lv.buses;
  v.gainRed = lv.gainRed;
  const engine::Xruns x = engine::XrunStats(e);
  v.drops = x.drops;
  v.underruns = x.underruns;
  v.heals = engine::HealCount(e);
  v.ratepins = engine::RatePinCount(e);
  v.rateadapts = engine::RateAdaptCount(e);
  engine::LoopInfo loops = engine::Loops(e);
  v.loops = std::move(loops.channels);
  v.busLoop = loops.busLoop;
  // Each loudness reading is inserted with emplace, so a key the engine lists twice keeps its
  // first reading.
  for (const auto& [key, reading] : engine::LoudnessLevels(e)) v.loud.emplace(key, reading);
  v.cue = engine::CueLevel(e);
  v.cueGR = engine::CueGainRed(e);
  v.engineSR = engine::SampleRateHz(e);
  return v;
}

}  // namespace app
