// Texts plug-ins hand the host (names, vendors, parameter names, display
// texts) must come out as valid UTF-8 that serialises as JSON.
#include "clap/records.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string out = clap::pluginText(in.c_str(), size % 300);
  // Strict dump: throws on invalid UTF-8, which the fuzzer reports.
  const std::string json = nlohmann::json(out).dump();
  if (json.size() < 2) __builtin_trap();
  return 0;
}
