#include "app/settings/config_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace app {

namespace {

// Like `mkdir -p -m 0755`: each missing folder on the way gets 0755 (less
// the umask, as any folder the user's programs create).
void makeFolders(const std::filesystem::path& dir) {
  std::filesystem::path p;
  for (const auto& part : dir) {
    p /= part;
    ::mkdir(p.c_str(), 0755);  // EEXIST and other failures are ignored
  }
}

}  // namespace

std::filesystem::path configDir() {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::filesystem::path(h) / ".config";
  } else {
    return {};
  }
  auto dir = base / "SorvaneX";
  makeFolders(dir);
  return dir;
}

std::filesystem::path configFile(std::string_view name) {
  return configDir() / std::filesystem::path(std::string(name));
}

}  // namespace app
