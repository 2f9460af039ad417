/*
 * Installs the effect pack's CLAP modules. installFXPack fetches the release record,
 * parseFXRelease lists its assets, and pickFXAsset chooses the Linux zip for the processor. The
 * archive is then downloaded with its digest into a private temporary folder. installClapFromZip
 * checks every entry before writing any, and writeModule streams each module into the CLAP folder,
 * with one byte budget shared across all of them.
 */
#include "app/update/fx_pack.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/update/zip_entry.h"
#include "app/bridge/dispatch.h"
#include "base/ascii.h"
#include "base/json_parse.h"
#include "base/atomic_file.h"
#include "base/json_fields.h"
#include "clap/scan.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Spellings of a processor name in release file names.
std::vector<std::string_view> archNames(std::string_view arch) {
  // These are the processor names machineArch gives; any other name is matched only as spelled.
  if (arch == "amd64") return {"amd64", "x86_64", "x86-64", "x64"};
  if (arch == "arm64") return {"arm64", "aarch64"};
  return {arch};
}

// An entry name that stays inside the folder it is unpacked into.
bool safeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  // Walks the components between slashes. "a/../b" is refused at its ".." component, while "a..b"
  // passes. A trailing slash leaves one empty last component, which passes.
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string zipError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string t = zip_error_strerror(&e);
  zip_error_fini(&e);
  return t;
}

struct Module {
  zip_uint64_t index;
  std::string name;  // base name
};

// Streams one entry into folder/name by rename; `budget` is what may still
// be unpacked (a declared size can lie).
base::Result<std::string> writeModule(zip_t* z, const Module& m, const std::string& folder,
                                      std::uint64_t& budget) {
  const std::string dest = (fs::path(folder) / m.name).string();
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(z, m.index, 0), zip_fclose);
  if (!in) return base::Error{zip_error_strerror(zip_get_error(z))};
  auto out = base::AtomicFile::Create(dest, 0755);
  if (!out) return out.error();
  char buf[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
    if (n < 0) return base::Error{zip_file_strerror(in.get())};
    if (n == 0) break;
    // The budget counts bytes actually read, so an entry whose declared size understates its
    // content is stopped here.
    if (static_cast<std::uint64_t>(n) > budget) return base::Error{"Archiv entpackt zu groß"};
    budget -= static_cast<std::uint64_t>(n);
    if (auto w = (*out)->Write(std::string_view(buf, static_cast<size_t>(n))); !w) return w.error();
  }
  if (auto c = (*out)->Commit(); !c) return c.error();
  return dest;
}

// The private temporary folder, removed with its content when dropped.
struct TempFolder {
  std::string path;
  // Runs on every return from installFXPack after mkdtemp has succeeded, so the downloaded archive
  // does not stay behind; an empty path removes nothing.
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

base::Result<std::vector<FXAsset>> parseFXRelease(std::string_view body) {
  nlohmann::json j;
  try {
    j = base::parseJson(body);
  } catch (const nlohmann::json::exception& e) {
    return base::Error{plainJsonText(e)};
  }
  std::vector<FXAsset> out;
  // A record that is not an object, or that has no assets list, is no error but an empty list, in
  // which pickFXAsset then finds nothing.
  if (!j.is_object()) return out;
  auto assets = j.find("assets");
  if (assets == j.end() || !assets->is_array()) return out;
  for (const auto& a : *assets) {
    if (!a.is_object()) continue;
    FXAsset f{base::stringOrEmpty(a, "name"), base::stringOrEmpty(a, "browser_download_url"), ""};
    // Only a "sha256:" digest is kept, without its seven-character prefix; any other digest leaves
    // the field empty.
    if (const std::string d = base::stringOrEmpty(a, "digest"); d.starts_with("sha256:")) f.digest = d.substr(7);
    out.push_back(std::move(f));
  }
  return out;
}

std::string machineArch() {
  utsname u{};
  // A failed uname is treated as x86-64. x86_64 and aarch64 become the release names amd64 and
  // arm64; other names pass unchanged.
  if (::uname(&u) != 0) return "amd64";
  const std::string_view m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64") return "arm64";
  return std::string(m);
}

std::optional<FXAsset> pickFXAsset(const std::vector<FXAsset>& assets, std::string_view arch) {
  const auto names = archNames(arch);
  for (const auto& a : assets) {
    const std::string n = base::asciiLower(a.name);
    // Assets are tried in the release's order and the first match wins. The name is lowered first,
    // so "Linux" and "ZIP" match too.
    if (!n.ends_with(".zip") || n.find("linux") == std::string::npos) continue;
    const bool named =
        std::any_of(names.begin(), names.end(), [&](std::string_view s) { return n.find(s) != std::string::npos; });
    // The pack names only its other Linux archives by processor
    // ("...-Linux-aarch64.zip"); "...-Linux.zip" is the x86-64 one.
    const bool plain = arch == "amd64" && std::string_view(n).substr(0, n.size() - 4).ends_with("linux");
    if (named || plain) return a;
  }
  return std::nullopt;
}

base::Result<std::string> installClapFromZip(const std::string& archive, const std::string& folder,
                                             const ZipLimits& limits) {
  int err = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> z(zip_open(archive.c_str(), ZIP_RDONLY, &err), zip_discard);
  if (!z) return base::Error{zipError(err)};
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries) {
    return base::errorf("zu viele Einträge im Archiv (höchstens {})", limits.maxEntries);
  }
  // Everything is checked before the first module is written.
  std::vector<Module> modules;
  std::uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    if (zip_stat_index(z.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return base::Error{zip_error_strerror(zip_get_error(z.get()))};
    }
    const std::string_view name = st.name;
    // Any unsafe name or link fails the whole archive, even an entry that would not be unpacked.
    if (!safeName(name) || zipEntryIsLink(z.get(), i)) return base::errorf("unsicherer Eintrag im Archiv: {}", base::quote(name));
    if (name.back() == '/') continue;
    const std::string base(name.substr(name.rfind('/') + 1));
    if (!clap::IsModuleName(base)) continue;
    // Declared sizes are summed over modules only. An entry with no declared size adds zero here
    // and is bounded by the budget while writing.
    declared += (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (declared > limits.maxUnpacked) return base::Error{"Archiv entpackt zu groß"};
    modules.push_back(Module{i, base});
  }
  if (modules.empty()) return base::Error{"keine .clap im Archiv gefunden"};
  std::uint64_t budget = limits.maxUnpacked;
  std::string last;
  // Modules are written in archive order, and the result is the path of the last one. A failure
  // stops the loop with the earlier modules already in place.
  for (const auto& m : modules) {
    auto w = writeModule(z.get(), m, folder, budget);
    if (!w) return w.error();
    last = std::move(*w);
  }
  return last;
}

base::Result<std::string> installFXPack(const FXPackOptions& o) {
  base::https::Options lookup = o.http;
  // 4u << 20 caps the release record at 4 MiB; the archive's own cap is o.maxDownload.
  lookup.maxBytes = 4u << 20;
  auto rel = base::https::Get(o.releaseUrl, lookup);
  if (!rel) return base::wrap("GitHub nicht erreichbar: ", rel.error());
  // A rate limit or a missing release is said as such, not as a missing package.
  if (rel->status != 200) return base::wrap("GitHub nicht erreichbar: ", base::errorf("HTTP {}", rel->status));
  auto assets = parseFXRelease(rel->body);
  if (!assets) return assets.error();
  auto asset = pickFXAsset(*assets, o.arch);
  if (!asset) return base::errorf("kein passendes Paket für linux/{} gefunden", o.arch);

  std::string tmpl = (fs::path(o.tempParent) / "sov-fxpack-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return base::errorf("mkdtemp {}: {}", tmpl, std::strerror(errno));
  const TempFolder tmp{tmpl};
  // A fixed name: the asset's own name is outside input.
  const std::string archive = tmp.path + "/pack.zip";
  base::https::DownloadOptions d;
  // Copies the caller's client options into the download options' base part before the download's
  // own fields are set.
  static_cast<base::https::Options&>(d) = o.http;
  d.maxBytes = o.maxDownload;
  d.sha256 = asset->digest;
  d.mode = 0600;
  if (auto r = base::https::Download(asset->url, archive, d); !r) return base::wrap("Download fehlgeschlagen: ", r.error());

  if (o.clapFolder.empty()) return base::Error{"kein Benutzerordner (HOME nicht gesetzt)"};
  std::error_code ec;
  fs::create_directories(o.clapFolder, ec);
  if (ec) return base::errorf("mkdir {}: {}", o.clapFolder, ec.message());
  // tmp is destroyed only after this call returns, so the archive exists for the whole install.
  return installClapFromZip(archive, o.clapFolder, o.limits);
}

}  // namespace app
