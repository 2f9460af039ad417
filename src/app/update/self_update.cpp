/*
 * Updates the running program on Linux. latestRelease picks a release from a newer feed or else
 * the release interface; runSelfUpdate checks that it is newer and hands it to install. install
 * either replaces a portable program file or passes a verified .deb to the installer command, and
 * both paths end in relaunch. Every download goes through fetchVerified, so nothing is installed
 * before its signature and trusted comment check out. Progress goes out through o.emit as phases.
 */
#include "app/update/self_update.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/update/relaunch.h"
#include "app/update/update_stage.h"
#include "base/https.h"

extern char** environ;

namespace app {

namespace fs = std::filesystem;

namespace {

// Runs a command (no shell) and waits; answers its wait status. A stop asks
// the command to end once (SIGTERM) and waits on: the installer's password
// question ends, while a package manager already running as root cannot be
// signalled by us and is left to finish its work.
base::Result<int> run(const std::vector<std::string>& argv, bool quiet, std::stop_token stop = {}) {
  if (argv.empty()) return base::Error{"empty command"};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  // posix_spawnp looks argv[0] up in PATH and returns an error number instead of setting errno.
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return base::errorf("cannot start {}: {}", argv[0], std::strerror(rc));
  int status = 0;
  bool asked = false;
  for (;;) {
    // Without a possible stop, the wait blocks. With one, it polls every 50 ms so a stop is seen;
    // EINTR just retries.
    const pid_t got = ::waitpid(pid, &status, stop.stop_possible() ? WNOHANG : 0);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return base::errorf("wait for {}: {}", argv[0], std::strerror(errno));
    if (got == 0) {
      // Not yet reaped, so the process id is still this command's.
      if (stop.stop_requested() && !asked) {
        ::kill(pid, SIGTERM);
        asked = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

bool ownedByDpkg(const std::string& program) {
  auto r = run({"dpkg-query", "-S", program}, true);
  // Owned only when dpkg-query exits 0. If dpkg-query cannot start, the program counts as not
  // owned and takes the portable path.
  return r && WIFEXITED(*r) && WEXITSTATUS(*r) == 0;
}

// Returns the first asset whose name ends with `ending`. For arch "amd64", install asks for
// "-linux-amd64" and "_amd64.deb".
const ReleaseAsset* findAsset(const ReleaseInfo& r, std::string_view ending) {
  for (const auto& a : r.assets) {
    if (a.name.ends_with(ending)) return &a;
  }
  return nullptr;
}

// The signature's address: the asset "<name>.minisig" of the release.
std::string signatureUrl(const ReleaseInfo& r, const ReleaseAsset& a) {
  for (const auto& s : r.assets) {
    if (s.name == a.name + ".minisig") return s.url;
  }
  // When the release lists no "<name>.minisig" asset, the asset's own address with ".minisig"
  // appended is tried.
  return a.url + ".minisig";
}

// Downloads asset and signature into folder; answers the file's path once
// the signature, its key and its trusted comment check out.
base::Result<std::string> fetchVerified(const SelfUpdateOptions& o, const ReleaseInfo& r, const ReleaseAsset& a,
                                        std::string_view version, const std::string& folder, mode_t mode) {
  const std::string file = (fs::path(folder) / "download").string();
  o.emit("download", "");
  base::https::DownloadOptions d;
  static_cast<base::https::Options&>(d) = httpsOptions(o.endpoints, 600, o.maxDownload);
  d.stop = o.stop;
  d.mode = mode;
  if (auto got = base::https::Download(a.url, file, d); !got) return base::wrap("download: ", got.error());
  // The signature is fetched into memory with much smaller limits than the asset.
  auto sigOptions = httpsOptions(o.endpoints, 60, 64 << 10);
  sigOptions.stop = o.stop;
  auto sig = base::https::Get(signatureUrl(r, a), sigOptions);
  if (!sig) return base::wrap("download: ", sig.error());
  if (sig->status != 200) return base::errorf("download: HTTP {}", sig->status);

  o.emit("verify", "");
  // The key is parsed only after both downloads. verifyMinisign reads at most maxDownload bytes,
  // the same cap the download had.
  auto key = parseMinisignKey(o.publicKey);
  if (!key) return base::wrap("signature check failed: ", key.error());
  auto comment = verifyMinisign(file, sig->body, *key, o.maxDownload);
  if (!comment) return base::wrap("signature check failed: ", comment.error());
  if (auto c = checkTrustedComment(*comment, version, a.name); !c) return base::wrap("signature check failed: ", c.error());
  return file;
}

// Puts `fresh` in place of the program, keeping the old one as ".old", and
// starts it; the old file is back on any failure.
base::Result<> replaceAndStart(const SelfUpdateOptions& o, const std::string& fresh) {
  const std::string old = o.program + ".old";
  o.emit("install", "");
  ::unlink(old.c_str());
  if (::rename(o.program.c_str(), old.c_str()) != 0) {
    return base::errorf("installing new program failed: {}", std::strerror(errno));
  }
  auto rollback = [&] { ::rename(old.c_str(), o.program.c_str()); };
  if (::rename(fresh.c_str(), o.program.c_str()) != 0) {
    const int err = errno;
    rollback();
    return base::errorf("installing new program failed: {}", std::strerror(err));
  }
  if (auto s = relaunch(o.program, o.relaunch, o.stop); !s) {
    rollback();
    return s.error();
  }
  return {};
}

base::Result<bool> install(const SelfUpdateOptions& o, const ReleaseInfo& r, std::string_view version) {
  const bool packaged = o.packaged ? *o.packaged : ownedByDpkg(o.program);
  const ReleaseAsset* portable = findAsset(r, "-linux-" + o.arch);
  const ReleaseAsset* deb = findAsset(r, "_" + o.arch + ".deb");
  const std::string page = r.page.empty() ? o.endpoints.productPage : r.page;
  // Falling back is not an error: it emits "fallback" with the reason, opens the release page and
  // answers false. runSelfUpdate then emits no error, and the caller keeps running.
  auto fallback = [&](const std::string& why) {
    o.emit("fallback", why);
    if (o.openUrl) o.openUrl(page);
    return false;
  };

  if (!packaged) {
    if (portable == nullptr) return fallback("no linux asset");
    // Staged next to the program: the rename stays on one file system.
    const std::string folder = fs::path(o.program).parent_path().string();
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) return fallback("program folder not writable");
    // The stage object lives until install returns, so its lock covers the rename and the whole
    // relaunch wait.
    auto stage = UpdateStage::Make(folder, kProgramStagePrefix);
    if (!stage) return stage.error();
    auto file = fetchVerified(o, r, *portable, version, stage->path(), 0755);
    if (!file) return file.error();
    if (auto p = replaceAndStart(o, *file); !p) return p.error();
    o.emit("relaunch", "");
    return true;
  }

  if (deb == nullptr || o.endpoints.installerCommand.empty()) return fallback("no package for the package manager");
  auto stage = UpdateStage::Make(o.tempParent, kTempStagePrefix);
  if (!stage) return stage.error();
  auto file = fetchVerified(o, r, *deb, version, stage->path(), 0644);
  if (!file) return file.error();
  // The package tool wants the name to end in ".deb".
  const std::string debPath = stage->path() + "/" + deb->name;
  if (::rename(file->c_str(), debPath.c_str()) != 0) return base::errorf("rename: {}", std::strerror(errno));
  // The stage must be readable by the installer, which runs as root.
  ::chmod(stage->path().c_str(), 0711);
  o.emit("install", "");
  std::vector<std::string> cmd = o.endpoints.installerCommand;
  cmd.push_back(debPath);
  auto status = run(cmd, false, o.stop);
  if (!status) return status.error();
  // After a stop, a nonzero status is reported as a cancel, since the command may have ended on
  // the SIGTERM that run sent.
  if (*status != 0 && o.stop.stop_requested()) return base::Error{"install: cancelled"};
  if (*status != 0) return base::errorf("installer failed: {}", waitStatusText(*status));
  // This path keeps no old file, so a failed relaunch leaves the package installed.
  if (auto s = relaunch(o.program, o.relaunch, o.stop); !s) return s.error();
  o.emit("relaunch", "");
  return true;
}

}  // namespace

base::Result<> checkTrustedComment(std::string_view comment, std::string_view version, std::string_view file) {
  std::string_view gotVersion, gotFile;
  // Tokens are split on spaces and tabs, and a later "version:" or "file:" token replaces an
  // earlier one. For example, "version:1.2.3 file:app-linux-amd64" passes for version "1.2.3" and
  // file "app-linux-amd64".
  for (size_t start = 0; start < comment.size();) {
    size_t end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view token = comment.substr(start, end - start);
    if (token.starts_with("version:")) gotVersion = token.substr(8);
    if (token.starts_with("file:")) gotFile = token.substr(5);
    start = end + 1;
  }
  if (gotVersion != version) return base::errorf("signed for version {}, not {}", base::quote(gotVersion), version);
  if (gotFile != file) return base::errorf("signed for file {}, not {}", base::quote(gotFile), base::quote(file));
  return {};
}

base::Result<ReleaseInfo> latestRelease(const Endpoints& e, std::string_view running, std::string_view arch) {
  // A feed that fails or names nothing newer falls through to the release interface without an
  // error.
  if (auto feed = fetchUpdateFeed(e); feed && versionNewer(feed->version, running)) {
    std::string v = feed->version;
    if (v.starts_with('v')) v.erase(0, 1);
    ReleaseInfo r{"v" + v, "", {}};
    // The feed's addresses are for x86-64 builds.
    if (arch == "amd64") {
      // These names match install's endings and must equal the file named in the signature's
      // trusted comment. Other processors get a release with no assets, which install answers with
      // the release page.
      if (!feed->linuxPortable.empty()) r.assets.push_back({"Sorvane-X-" + v + "-linux-amd64", feed->linuxPortable});
      if (!feed->linuxDeb.empty()) r.assets.push_back({"sorvanex_" + v + "_amd64.deb", feed->linuxDeb});
    }
    return r;
  }
  auto got = base::https::Get(e.releaseAPI, httpsOptions(e, 15, 1 << 20));
  if (!got) return got.error();
  if (got->status != 200) return base::errorf("release API: HTTP {}", got->status);
  return parseReleaseInfo(got->body);
}

bool runSelfUpdate(const SelfUpdateOptions& o) {
  auto rel = latestRelease(o.endpoints, o.running, o.arch);
  if (!rel) {
    o.emit("error", rel.error().text);
    return false;
  }
  std::string version = rel->tag;
  if (version.starts_with('v')) version.erase(0, 1);
  // The release-interface path was not yet compared with the running version, so newness is
  // checked here for both sources.
  if (version.empty() || !versionNewer(version, o.running)) {
    o.emit("error", "no newer version");
    return false;
  }
  auto done = install(o, *rel, version);
  if (!done) {
    std::printf("selfupdate: %s\n", done.error().text.c_str());
    std::fflush(stdout);
    o.emit("error", done.error().text);
    return false;
  }
  return *done;
}

}  // namespace app
