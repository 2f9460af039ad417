#include "clap/scan.h"

#include "clap/module.h"

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

namespace clap {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string homeFolder() {
  if (std::string h = env("HOME"); !h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

bool hasFeature(const clap_plugin_descriptor_t* d, const char* feature) {
  if (d == nullptr || d->features == nullptr) return false;
  // Bounded: a list without its terminating null must not run away.
  for (int i = 0; i < 256 && d->features[i] != nullptr; ++i) {
    if (std::strcmp(d->features[i], feature) == 0) return true;
  }
  return false;
}

void describe(const std::string& path, std::vector<PluginDesc>& out) {
  auto m = Module::open(path);
  if (!m) return;
  const auto* f = m->factory();
  if (f == nullptr || f->get_plugin_count == nullptr || f->get_plugin_descriptor == nullptr) return;
  const std::uint32_t n = f->get_plugin_count(f);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto* d = f->get_plugin_descriptor(f, i);
    if (d == nullptr) continue;
    if (hasFeature(d, "instrument") && !hasFeature(d, "audio-effect")) continue;
    out.push_back(PluginDesc{path, pluginText(d->id), pluginText(d->name), pluginText(d->vendor)});
  }
}

// The entries of dir in lexical order of their names.
std::vector<fs::directory_entry> sortedEntries(const fs::path& dir) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

// A file or folder as the system knows it, whatever path leads to it.
using FileKey = std::pair<dev_t, ino_t>;

// One scan: what it has met so far and what it found. Links are followed,
// but each real folder is entered once and each real module described once,
// so a link back up the tree neither loops nor lists a plug-in again.
struct Walk {
  std::set<FileKey> met;
  std::vector<PluginDesc> found;

  // True the first time the file or folder behind p is met.
  bool first(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return met.emplace(st.st_dev, st.st_ino).second;
  }

  void folder(const fs::path& dir, int depth) {
    if (depth > 64) return;  // bounds the stack on an absurdly deep tree
    for (const auto& e : sortedEntries(dir)) {
      // ".clap" bundles that are folders are described, not entered.
      if (IsModuleName(e.path().filename().native())) {
        if (first(e.path())) describe(e.path().string(), found);
        continue;
      }
      std::error_code ec;
      if (e.is_directory(ec) && first(e.path())) folder(e.path(), depth + 1);
    }
  }
};

std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) == nullptr ? std::string() : std::string(buf);
}

}  // namespace

std::vector<std::string> DefaultSearchPaths() {
  std::vector<std::string> out;
  const std::string clapPath = env("CLAP_PATH");
  for (size_t start = 0; start <= clapPath.size();) {
    size_t end = clapPath.find(':', start);
    if (end == std::string::npos) end = clapPath.size();
    if (end > start) out.push_back(clapPath.substr(start, end - start));
    start = end + 1;
  }
  out.emplace_back("/usr/lib/clap");
  if (std::string user = UserFolder(); !user.empty()) out.push_back(std::move(user));
  return out;
}

std::string UserFolder() {
  const std::string home = env("HOME");
  return home.empty() ? std::string() : (fs::path(home) / ".clap").string();
}

bool IsModuleName(std::string_view fileName) {
  return fs::path(fileName).extension() == ".clap";
}

std::vector<PluginDesc> Scan() { return ScanFolders(DefaultSearchPaths()); }

std::vector<PluginDesc> ScanFolders(const std::vector<std::string>& folders) {
  Walk w;
  for (const auto& f : folders) {
    if (w.first(f)) w.folder(fs::path(f), 0);
  }
  return std::move(w.found);
}

bool InSearchFolder(const std::string& path) {
  std::error_code ec;
  const fs::path given = fs::absolute(fs::path(path), ec);
  if (ec || path.empty()) return false;
  // As the scan sees it: the search folder joined with the names met on the
  // way down, links followed. A ".." could climb out of a linked folder
  // (the system resolves it after the link), so such paths only count by
  // their real path.
  const bool climbs = std::any_of(given.begin(), given.end(), [](const fs::path& c) { return c == ".."; });
  const fs::path lexical = given.lexically_normal();
  const std::string real = realPath(path);
  const auto inside = [](const std::string& p, std::string root) {
    if (root.empty()) return false;
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    return p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
           (root.back() == '/' || p[root.size()] == '/');
  };
  for (const auto& folder : DefaultSearchPaths()) {
    if (!climbs && inside(lexical.string(), fs::absolute(folder, ec).lexically_normal().string())) {
      return true;
    }
    if (const std::string root = realPath(folder); !real.empty() && !root.empty() && inside(real, root)) {
      return true;
    }
  }
  return false;
}

std::string ResolvePath(std::string_view path, std::string_view id) {
  std::string p(path);
  if (p == "~" || p.starts_with("~/") || p.starts_with("~\\")) {
    if (const std::string home = homeFolder(); !home.empty()) {
      p = p.size() == 1 ? home : (fs::path(home) / p.substr(2)).string();
    }
  }
  std::error_code ec;
  if (fs::exists(p, ec) && InSearchFolder(p)) return p;
  if (id.empty()) return p;
  for (const auto& d : Scan()) {
    if (d.id == id) return d.path;
  }
  return p;
}

}  // namespace clap
