#include "clap/scan.h"

#include "clap/gui_thread.h"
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

// Adds the effects of the module at path. Anything but Done: the module
// could not be asked now (the GUI thread is held, or its init still runs).
GuiThread::Outcome describe(const std::string& path, std::vector<PluginDesc>& out) {
  auto opened = Module::open(path);
  const auto& m = opened.module;
  if (!m) return opened.outcome;
  const auto* f = m->factory();
  if (f == nullptr || f->get_plugin_count == nullptr || f->get_plugin_descriptor == nullptr) {
    return GuiThread::Outcome::Done;
  }
  const std::uint32_t n = f->get_plugin_count(f);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto* d = f->get_plugin_descriptor(f, i);
    if (d == nullptr) continue;
    if (hasFeature(d, "instrument") && !hasFeature(d, "audio-effect")) continue;
    out.push_back(PluginDesc{path, pluginText(d->id), pluginText(d->name), pluginText(d->vendor)});
  }
  return GuiThread::Outcome::Done;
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
// so a link back up the tree neither loops nor lists a plug-in again. It
// stops at the first module that could not be asked.
struct Walk {
  std::set<FileKey> met;
  std::vector<PluginDesc> found;
  GuiThread::Outcome stoppedBy = GuiThread::Outcome::Done;
  std::string stoppedAt;  // the module it stopped at

  // True the first time the file or folder behind p is met.
  bool first(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return met.emplace(st.st_dev, st.st_ino).second;
  }
  bool stopped() const { return stoppedBy != GuiThread::Outcome::Done; }

  void folder(const fs::path& dir, int depth) {
    if (depth > 64) return;  // bounds the stack on an absurdly deep tree
    for (const auto& e : sortedEntries(dir)) {
      if (stopped()) return;
      // ".clap" bundles that are folders are described, not entered.
      if (IsModuleName(e.path().filename().native())) {
        if (first(e.path())) {
          stoppedBy = describe(e.path().string(), found);
          if (stopped()) stoppedAt = e.path().string();
        }
        continue;
      }
      std::error_code ec;
      if (e.is_directory(ec) && first(e.path())) folder(e.path(), depth + 1);
    }
  }
  void folders(const std::vector<std::string>& roots) {
    for (const auto& f : roots) {
      if (stopped()) return;
      if (first(f)) folder(fs::path(f), 0);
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
  // From the last "." on, so ".clap" itself counts; the caller passes a bare
  // file name.
  const auto dot = fileName.rfind('.');
  return dot != std::string_view::npos && fileName.substr(dot) == ".clap";
}

base::Result<std::vector<PluginDesc>> Scan() { return ScanFolders(DefaultSearchPaths()); }

base::Result<std::vector<PluginDesc>> ScanFolders(const std::vector<std::string>& folders) {
  Walk w;
  w.folders(folders);
  switch (w.stoppedBy) {
    case GuiThread::Outcome::Done:
      break;
    case GuiThread::Outcome::Busy:
      return base::Error{"clap: the plug-ins could not all be listed: the plug-in thread is busy"};
    case GuiThread::Outcome::TimedOut:
      return base::errorf("clap: the plug-ins could not all be listed: {} is not responding", w.stoppedAt);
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

base::Result<std::string> ResolvePath(std::string_view path, std::string_view id) {
  std::string p(path);
  if (p == "~" || p.starts_with("~/") || p.starts_with("~\\")) {
    if (const std::string home = homeFolder(); !home.empty()) {
      p = p.size() == 1 ? home : (fs::path(home) / p.substr(2)).string();
    }
  }
  std::error_code ec;
  if (fs::exists(p, ec) && InSearchFolder(p)) return p;
  if (id.empty()) return p;
  // What a scan listed before it stopped comes first in visit order, so a
  // match there is the first match.
  Walk w;
  w.folders(DefaultSearchPaths());
  for (const auto& d : w.found) {
    if (d.id == id) return d.path;
  }
  if (w.stopped()) return base::errorf("clap: {} cannot be reached: the plug-in thread is busy", id);
  return p;
}

}  // namespace clap
