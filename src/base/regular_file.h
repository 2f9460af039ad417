// Reading files that users name (presets, equaliser files, calibration
// files, impulse responses): only regular files are opened, so a FIFO or a
// device named by a dialog cannot block or feed the reader endlessly, and
// nothing beyond a size cap is read.
//
// Thread contract: any control thread; blocks on disk I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/result.h"

namespace base {

// An open file descriptor, closed when the handle ends.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor over; the handle no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct RegularFile {
  FileHandle fd;
  std::uint64_t size = 0;  // at the time of opening
};

// Opens `path` for reading when it is a regular file (symbolic links are
// followed). Errors: "open <path>: <system text>", or "open <path>: not a
// regular file".
Result<RegularFile> openRegularFile(const std::string& path);

// The whole content of a regular file of at most `maxBytes`; a larger file
// is "read <path>: File too large" and is not read.
Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace base
