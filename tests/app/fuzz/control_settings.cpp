// "control.json" is read at every start: whatever it holds, reading gives
// settings with a port in range and never crashes.
#include "app/settings/control_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  app::ControlSettings s;
  app::readControlSettings(nlohmann::json::parse(data, data + size, nullptr, false), s);
  if (s.port < 1 || s.port > 65535) std::abort();
  return 0;
}
