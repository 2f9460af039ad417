// Installing the encoder libraries from the codec package: the archive is
// downloaded into memory (https only, size cap), its SHA-256 checked before
// anything is written, and every file entry written into the codec folder
// under its base name by rename; then the loader tries them.
//
// Thread contract: any control thread; blocks for the whole download.
#pragma once

#include <cstdint>
#include <string>

#include "base/https.h"
#include "webstream/codec.h"

namespace app {

struct CodecPackage {
  std::string url;     // empty: no package for this platform
  std::string sha256;  // hex
};

struct CodecLimits {
  std::uint64_t maxDownload = 32ull << 20;
  std::uint64_t maxEntry = 16ull << 20;
  std::uint64_t maxEntries = 256;
};

// Empty on success, else the reason: "no package for this platform", the
// transport's text, "HTTP <code>", "checksum mismatch", a zip, folder or file
// error, or the loader's errors when a library still does not load.
std::string installCodecs(const CodecPackage& pkg, base::https::Options http, const std::string& folder,
                          webstream::CodecLoader& loader, const CodecLimits& limits = {});

}  // namespace app
