// main::LevelsInfo: the meter-levels record the page polls (every 100 ms
// while visible), built fresh from the engine's reads on every call.
//
// Thread contract: BuildLevels from any control thread; each engine read in
// it takes the engine lock briefly, never across two reads.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace engine {
struct Engine;
}

namespace app {

struct LevelsInfo {
  std::map<std::int64_t, double> channels;  // channel id -> post-fader dB
  std::array<double, 16> buses{};           // bus 0..15, dB
  std::array<double, 16> gainRed{};         // limiter reduction of bus 0..15, dB
  // Loudness readings keyed "ch:%d" and "bus:%d" of the strips that meter
  // loudness.
  std::map<std::string, nlohmann::json> loud;
  double cue = -120;
  double cueGR = 0;
  std::int64_t drops = 0;
  std::int64_t underruns = 0;
  std::int64_t heals = 0;
  std::int64_t ratepins = 0;
  std::int64_t rateadapts = 0;
  std::int64_t engineSR = 0;
  std::map<std::int64_t, std::vector<std::int64_t>> loops;  // channel id -> buses it may not feed
  std::uint32_t busLoop = 0;
};

// Keys in the order above; `channels` and `loops` keyed by decimal ids;
// a non-finite level reads -120 and a non-finite reduction 0.
void to_json(nlohmann::json& j, const LevelsInfo& v);
void to_json(nlohmann::ordered_json& j, const LevelsInfo& v);

LevelsInfo BuildLevels(engine::Engine& e);

}  // namespace app
