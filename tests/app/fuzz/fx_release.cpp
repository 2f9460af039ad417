// The effect pack's release record comes from a web service: decoding gives
// the assets or the decoder's error, never a crash, and the picked asset is
// one of the ".zip" assets named for Linux.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/update/fx_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto assets = app::parseFXRelease(text);
  if (!assets) return 0;
  for (const char* arch : {"amd64", "arm64"}) {
    auto a = app::pickFXAsset(*assets, arch);
    if (!a) continue;
    std::string n = a->name;
    for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!n.ends_with(".zip") || n.find("linux") == std::string::npos) std::abort();
  }
  return 0;
}
