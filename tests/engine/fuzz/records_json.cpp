// Records from the page and from preset files: any JSON text either gives an
// error or records that survive writing and reading back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_parse.h"
#include "engine/config.h"

namespace {

template <class T>
void roundTrip(const nlohmann::json& j) {
  T v;
  try {
    v = j.get<T>();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  const nlohmann::ordered_json out = v;
  const T back = nlohmann::ordered_json::parse(out.dump()).get<T>();
  if (!(back == v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the page's messages and preset files are read.
  const auto j = base::readJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j) return 0;
  roundTrip<engine::ChannelConfig>(*j);
  roundTrip<engine::BusConfig>(*j);
  roundTrip<engine::CueConfig>(*j);
  roundTrip<engine::FXSlot>(*j);
  roundTrip<engine::DeviceInfo>(*j);
  return 0;
}
