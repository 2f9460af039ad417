// parseSDP on arbitrary text: a usable result is in range and writes as JSON.
#include "engine/netaudio/netaudio_proto.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto s = engine::parseSDP(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s) return 0;
  if (s->rate < 8000 || s->rate > 192000 || s->chans < 1 || s->chans > 64 || s->port < 1 ||
      s->port > 65535 || (s->bits != 16 && s->bits != 24) || s->name.empty() || s->addr.empty()) {
    std::abort();
  }
  (void)nlohmann::ordered_json(*s).dump();  // throws on invalid UTF-8
  return 0;
}
