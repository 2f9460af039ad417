// The page's operations on the algorithm of an Airwindows Consolidated
// plug-in in an effect slot.
#include <string>

#include "app/files/airwindows_switch.h"
#include "app/app.h"
#include "clap/instance.h"

namespace app {

std::string App::AirwindowsAlgorithm(const std::string& kind, std::int64_t index,
                                     std::int64_t slot) {
  const auto inst = effectInst(kind, index, slot);
  return inst ? awAlgorithm(*inst) : std::string();
}

std::string App::SetAirwindowsAlgorithm(const std::string& kind, std::int64_t index,
                                        std::int64_t slot, const std::string& name) {
  const auto inst = effectInst(kind, index, slot);
  if (!inst) return "no effect in this slot";
  return awSwitch(*inst, name);
}

}  // namespace app
