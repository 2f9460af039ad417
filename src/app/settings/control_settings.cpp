/*
 * Reads and writes control.json. readControlSettings copies only well-typed values onto what s
 * already holds, matching keys without regard to case, then puts the port in range.
 * loadControlSettings feeds it the file's text, and saveControlSettings writes a temporary file,
 * syncs it and renames it over the target.
 */
#include "app/settings/control_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "base/json_parse.h"

namespace app {

namespace {

// The value of the key, an exact match first, else one that differs only in case.
const nlohmann::json* member(const nlohmann::json& j, std::string_view key) {
  // The exact key is tried first, so a case variant cannot shadow it; otherwise the first
  // case-insensitive match in the object's order wins.
  if (auto it = j.find(key); it != j.end()) return &*it;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (base::equalsIgnoringCase(it.key(), key)) return &*it;
  return nullptr;
}

bool writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    // A write returning 0 or -1 fails the whole save; a short write just continues from where it
    // stopped.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void readControlSettings(const nlohmann::json& j, ControlSettings& s) {
  // A non-object returns before the port check, leaving s completely unchanged.
  if (!j.is_object()) return;
  if (auto* v = member(j, "httpEnabled"); v && v->is_boolean()) s.httpEnabled = v->get<bool>();
  if (auto* v = member(j, "allowLAN"); v && v->is_boolean()) s.allowLAN = v->get<bool>();
  if (auto* v = member(j, "port")) {
    // Unsigned and signed numbers are checked separately: 70000 or -5 become 0, which the check
    // below turns into 8775. A non-integer such as 8080.5 keeps the previous port.
    if (v->is_number_unsigned()) {
      const auto p = v->get<std::uint64_t>();
      s.port = p <= 65535 ? static_cast<int>(p) : 0;
    } else if (v->is_number_integer()) {
      const auto p = v->get<std::int64_t>();
      s.port = p >= 0 && p <= 65535 ? static_cast<int>(p) : 0;
    }
  }
  if (s.port < 1 || s.port > 65535) s.port = kDefaultControlPort;
}

void from_json(const nlohmann::json& j, ControlSettings& s) { readControlSettings(j, s); }

ControlSettings loadControlSettings(const std::filesystem::path& file) {
  ControlSettings s;
  std::ifstream in(file, std::ios::binary);
  if (!in) return s;
  std::stringstream text;
  text << in.rdbuf();
  // Text that does not read leaves every setting at its default.
  readControlSettings(base::readJson(text.str()).value_or(nlohmann::json()), s);
  return s;
}

void saveControlSettings(const std::filesystem::path& file, const ControlSettings& s) {
  const std::string body = nlohmann::ordered_json(s).dump(2);
  const std::string tmp = file.string() + ".tmp";
  // O_TRUNC overwrites any temporary file a failed earlier save left behind.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // fsync before the rename, so the file that replaces the old one already has its data on disk.
  const bool ok = writeAll(fd, body) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok) {
    ::unlink(tmp.c_str());
    return;
  }
  // The rename's result is ignored; if it fails, the old file stays and the .tmp remains.
  std::rename(tmp.c_str(), file.c_str());
}

}  // namespace app
