// Installing the Airwindows Consolidated plug-in: the release record names
// the archives; the Linux one for this machine is downloaded into a private
// temporary folder and its CLAP modules are copied into the user's CLAP
// folder. Archives are outside input: entry names, links, counts and sizes
// are checked before anything is written, modules are written by rename,
// and the temporary folder is removed on every path.
//
// Thread contract: any control thread; blocks for the whole download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/https.h"
#include "base/result.h"

namespace app {

// An asset of the release record; digest is the hex SHA-256 when the
// record publishes one ("sha256:<hex>"), else empty.
struct FXAsset {
  std::string name;
  std::string url;
  std::string digest;
};

// The "assets" of a release record (missing: none); a body that is not JSON
// answers the decoder's text.
base::Result<std::vector<FXAsset>> parseFXRelease(std::string_view body);

// This machine's processor as release names spell it ("amd64", "arm64", …).
std::string machineArch();

// The first ".zip" asset whose lower-case name contains "linux" and one of
// the spellings of `arch`, or, for "amd64", ends in "linux.zip": the pack's
// releases name their x86-64 Linux archive without a processor
// ("AirwindowsConsolidated-<date>-<hash>-Linux.zip") and the ARM one with it
// ("...-Linux-aarch64.zip").
std::optional<FXAsset> pickFXAsset(const std::vector<FXAsset>& assets, std::string_view arch);

struct ZipLimits {
  std::uint64_t maxEntries = 4096;
  std::uint64_t maxUnpacked = 512ull << 20;  // bytes of all modules written
};

// Writes every module of the archive (an entry whose base name the plug-in
// scan takes as a module) into `folder` under its base name; answers the
// path of the last one written. Refuses the whole archive, writing nothing,
// when an entry is a link, has an absolute name or a ".." element, or when
// the entry count or the declared sizes exceed the limits.
base::Result<std::string> installClapFromZip(const std::string& archive, const std::string& folder,
                                             const ZipLimits& limits = {});

struct FXPackOptions {
  std::string releaseUrl;
  base::https::Options http;              // CA bundle and time limit; caps set per request
  std::uint64_t maxDownload = 256ull << 20;
  std::string clapFolder;                 // created (0755) when missing
  std::string tempParent;                 // where the "sov-fxpack-" folder is made
  std::string arch = machineArch();
  ZipLimits limits;
};

base::Result<std::string> installFXPack(const FXPackOptions& o);

}  // namespace app
