// "settings.json" and "network.json" are read at every start and before each
// network.json change: whatever they hold, reading gives a record or none,
// never a crash, and a record read back from its own encoding is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/settings/audio_settings.h"
#include "app/settings/net_settings.h"
#include "base/json_parse.h"

namespace {

template <class T>
std::optional<T> decode(const nlohmann::json& j) {
  try {
    return j.get<T>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

template <class T>
void roundTrip(const nlohmann::json& j) {
  const auto rec = decode<T>(j);
  if (!rec) return;
  const auto text = nlohmann::ordered_json(*rec).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto again = decode<T>(nlohmann::json::parse(text, nullptr, false));
  if (!again) std::abort();
  // Texts with invalid UTF-8 are replaced on writing; only clean ones must match.
  if (nlohmann::json(*rec).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) !=
      nlohmann::json(*again).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto j = base::readJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j) return 0;
  roundTrip<app::AudioSettings>(*j);
  roundTrip<app::NetSettings>(*j);
  return 0;
}
