#include "app/files/airwindows_switch.h"

#include <array>
#include <optional>
#include <vector>

#include "app/files/airwindows_state.h"
#include "clap/instance.h"

namespace app {

namespace {

// The plug-in's own starting values of the generic parameters (0 for any
// it does not list).
std::array<double, kAwParams> pluginDefaults(clap::Instance& inst) {
  std::array<double, kAwParams> values{};
  if (const auto params = inst.Params(); params && *params) {
    for (const auto& p : **params) {
      if (p.id >= kAwFirstParamId && p.id - kAwFirstParamId < kAwParams) {
        values[p.id - kAwFirstParamId] = p.def;
      }
    }
  }
  return values;
}

}  // namespace

std::string awAlgorithm(clap::Instance& inst) {
  const auto state = inst.SaveState();
  if (!state || !*state) return {};
  const auto attrs = awParseState(**state);
  const auto it = attrs.find("currentProcessorName");
  return it == attrs.end() ? std::string() : it->second;
}

std::string awSwitch(clap::Instance& inst, std::string_view name) {
  // The name goes into the XML unescaped.
  if (name.empty() || name.find_first_of("\"<>&") != std::string_view::npos) {
    return "invalid name";
  }
  // Without the current state the switch would lose the plug-in's settings.
  const auto saved = inst.SaveState();
  if (!saved) return saved.error().text;
  const auto& old = *saved;
  const AwAttrs previous = old ? awParseState(*old) : AwAttrs();
  const auto restore = [&] {
    if (old) (void)inst.LoadState(*old);  // best effort: nothing more to do if refused
  };
  // The reason a state did not take: the plug-in's refusal, or why it could
  // not be asked. Empty when it took.
  const auto load = [&](const std::vector<std::uint8_t>& state) -> std::string {
    const auto loaded = inst.LoadState(state);
    if (loaded && *loaded) return {};
    restore();
    return loaded ? "plugin rejected the state" : loaded.error().text;
  };

  const auto& table = awDefaults();
  const auto row = table.find(name);
  const std::vector<double> first = row != table.end() ? row->second : std::vector<double>();
  if (auto why = load(awBuildState(name, first, previous)); !why.empty()) return why;
  if (awAlgorithm(inst) != name) {
    restore();
    return "unknown algorithm: " + std::string(name);
  }
  if (row != table.end()) return {};

  // The plug-in now lists the new algorithm's parameters with their defaults.
  return load(awBuildState(name, pluginDefaults(inst), previous));
}

}  // namespace app
