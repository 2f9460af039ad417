// Installing a newer version of the program on Linux.
//
// The release comes from the update feed (when it names a newer version) or
// the release interface. Every file is checked against its detached minisign
// signature, whose trusted comment must name the version and the file being
// installed ("version:<v> file:<asset name>"): the feed is unsigned, so an
// older signed build cannot be passed off as new.
//  - A program file the package manager owns is never overwritten: the
//    verified ".deb" goes to the installer command (default pkexec + apt-get)
//    or, without one, the release page opens.
//  - Otherwise, when the user may write the program's folder (else the
//    release page opens), the file is staged in a locked 0700 folder next to
//    the program (see update_stage.h),
//    renamed over it with the old one kept as "<program>.old", and the new
//    program is started (relaunch.h); the caller quits only when it started,
//    else the old file is back. The stage's lock is held until then, so the
//    new program's start removes "<program>.old" only once it was judged
//    started (update_stage.h).
//
// Thread contract: one update at a time (the caller serialises); blocks for
// the downloads and the new program's start (until cancelled).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/settings/endpoints.h"
#include "app/update/minisign.h"
#include "app/update/relaunch.h"
#include "app/update/update_check.h"

namespace app {

struct SelfUpdateOptions {
  Endpoints endpoints;
  std::string publicKey;            // minisign public key (base64 line)
  std::string running;              // this program's version
  std::string program;              // the running program file
  std::optional<bool> packaged;     // owned by dpkg; unset: asked from dpkg-query
  std::string arch;                 // as in asset names ("amd64")
  std::string tempParent;           // for the .deb's private folder
  std::uint64_t maxDownload = 512ull << 20;
  RelaunchLimits relaunch;          // how the new program's start is judged
  std::stop_token stop;             // cancels the downloads and the wait for the new program
  // Sends "update:install" {phase, message}; opens the release page.
  std::function<void(const std::string& phase, const std::string& message)> emit;
  std::function<void(const std::string& url)> openUrl;
};

// Runs the update; true when the new program runs and the caller should quit.
// Failures are sent as phase "error" (and written to standard output).
bool runSelfUpdate(const SelfUpdateOptions& o);

// The release to install: from a newer feed, else the release interface.
base::Result<ReleaseInfo> latestRelease(const Endpoints& e, std::string_view running, std::string_view arch);

// Checks the trusted comment names exactly this version and file.
base::Result<> checkTrustedComment(std::string_view comment, std::string_view version, std::string_view file);

}  // namespace app
