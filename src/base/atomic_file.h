// Atomic file writing: readers see the old file or the new one, never a torn
// one, also after a crash or power loss.
//
// Thread contract: any control thread; blocks on disk I/O. Concurrent writers
// of the same path each produce a whole file; the last rename wins. One
// AtomicFile is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// A new file written in pieces to a temporary file in the folder of its
// final path (so the rename stays on one file system), then put in place by
// Commit. Until Commit succeeds the final path is untouched; a file that is
// dropped or fails removes its temporary file.
class AtomicFile {
 public:
  // Creates the temporary file next to `path` with exactly `mode`.
  static Result<std::unique_ptr<AtomicFile>> Create(const std::string& path, mode_t mode = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Result<> Write(std::string_view data);
  // fsync, rename over the final path, fsync the folder. Once only.
  Result<> Commit();

  const std::string& path() const { return path_; }
  const std::string& tempPath() const { return tmp_; }

 private:
  AtomicFile(std::string path, std::string tmp, int fd) : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}
  Error fail(std::string_view what, int err);

  std::string path_;
  std::string tmp_;
  int fd_;
};

// Writes `data` to a temporary file in the folder of `path`, sets `mode`,
// fsyncs it, renames it over `path` and fsyncs the folder. On failure the
// old file is untouched and no temporary file is left behind.
Result<> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

// The same for a file the user keeps (a preset, an exported file), which is
// treated as a write in place would treat it: one this process may not
// write (the user made it read-only) is refused with the error such a write
// gives ("open <path>: Permission denied") and stays as it is, and a file
// replaced keeps its permissions. `mode` is for a new file.
Result<> replaceUserFile(const std::string& path, std::string_view data, mode_t mode = 0644);
// The check alone, for a caller with more to do before replacing: the
// permissions the replacement gets (the old file's, else `mode`), or the
// refusal.
Result<mode_t> userFileMode(const std::string& path, mode_t mode = 0644);

}  // namespace base
