// Effect-pack archives are downloaded: any bytes give modules inside the
// target folder or an error, never a crash, and nothing is ever written
// outside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/update/fx_pack.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = [] {
    std::string t = (fs::temp_directory_path() / "sorv-fuzz-zip-XXXXXX").string();
    return fs::path(::mkdtemp(t.data()));
  }();
  const fs::path archive = root / "pack.zip";
  const fs::path target = root / "out";
  static const bool made = fs::create_directories(target);
  (void)made;
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto r = app::installClapFromZip(archive.string(), target.string(), {.maxEntries = 64, .maxUnpacked = 1 << 20});
  if (r && fs::path(*r).parent_path() != target) std::abort();
  // Emptied only after a run that wrote modules: most inputs write nothing.
  if (r) {
    for (const auto& e : fs::directory_iterator(target)) fs::remove(e.path());
  }
  // Only the archive and the target folder may exist.
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.path() != archive && e.path() != target) std::abort();
  }
  return 0;
}
