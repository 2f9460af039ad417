#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace base {

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Result<RegularFile> openRegularFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before we can
  // tell it is not a regular file.
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fileError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fileError("open", path, errno);
  if (!S_ISREG(st.st_mode)) return errorf("open {}: not a regular file", path);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
  auto f = openRegularFile(path);
  if (!f) return f.error();
  if (f->size > maxBytes) return fileError("read", path, EFBIG);
  std::string data(static_cast<std::size_t>(f->size), '\0');
  std::size_t got = 0;
  // The file may have changed size since fstat: read what is there, up to
  // the cap, and refuse a file that has grown past it.
  for (;;) {
    if (got == data.size()) {
      if (data.size() > maxBytes) return fileError("read", path, EFBIG);
      data.resize(std::min(maxBytes + 1, data.size() + 4096));
      if (got == data.size()) break;
    }
    const ssize_t n = ::read(f->fd.get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > maxBytes) return fileError("read", path, EFBIG);
  data.resize(got);
  return data;
}

}  // namespace base
