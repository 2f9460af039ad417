// Update signatures are downloaded: any text gives a signature or an error,
// never a crash, and checking it against a file never accepts a signature
// the key did not make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::string file = [] {
    const auto p = std::filesystem::temp_directory_path() / "sorv-fuzz-minisig-file";
    std::ofstream(p) << "release";
    return p.string();
  }();
  (void)app::parseMinisignKey(text);
  auto sig = app::parseMinisignSignature(text);
  if (!sig) return 0;
  // The seed signatures' key never signed this file: nothing may pass.
  static const app::MinisignKey key = *app::parseMinisignKey("RWTPHncXNWMo4KZ8Fiw5JSAoL3abDtjA5KzuLj5fb9b9oJ4B7+re6wVJ");
  if (app::verifyMinisign(file, text, key, 1 << 20)) std::abort();
  return 0;
}
