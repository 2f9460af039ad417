/*
 * Writes files by filling a temporary file made by mkostemp beside the target and renaming it over
 * the target only on Commit. AtomicFile owns the temporary's descriptor, with fd_ of -1 meaning
 * closed; each failure path closes it and unlinks the temporary, so the destructor cleans up only
 * a file neither committed nor failed. writeFileAtomic chains Create, Write and Commit, and
 * replaceUserFile first takes the permissions or the refusal from userFileMode.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace base {

namespace {

// The folder to fsync after the rename: "a/b.txt" gives "a", "/x" gives "/" and "x" gives ".".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::string& path, mode_t mode) {
  std::string tmpl = path + ".tmp.XXXXXX";
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fileError("create", tmpl, errno);
  std::unique_ptr<AtomicFile> f(new AtomicFile(path, std::string(name.data()), fd));
  // mkstemp creates 0600; the umask does not apply to fchmod, so the mode is exact.
  if (::fchmod(fd, mode) != 0) return f->fail("chmod", errno);
  return f;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tmp_.c_str());
  }
}

Error AtomicFile::fail(std::string_view what, int err) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(tmp_.c_str());
  return fileError(what, tmp_, err);
}

Result<> AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) return fileError("write", tmp_, EBADF);
  for (std::size_t off = 0; off < data.size();) {
    const ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Result<> AtomicFile::Commit() {
  if (fd_ < 0) return fileError("commit", tmp_, EBADF);
  if (::fsync(fd_) != 0) return fail("fsync", errno);
  // fd_ is cleared before close so a failed close is never followed by a second close in the
  // destructor; the temporary is unlinked by hand instead.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp_.c_str());
    return fileError("close", tmp_, err);
  }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp_.c_str());
    return fileError("rename", path_, err);
  }
  // The rename itself is durable only once the folder is synced.
  const std::string dir = folderOf(path_);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened does not fail the commit, and the folder's fsync result is not
  // checked: the file is already in place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto f = AtomicFile::Create(path, mode);
  if (!f) return f.error();
  if (auto w = (*f)->Write(data); !w) return w;
  return (*f)->Commit();
}

Result<mode_t> userFileMode(const std::string& path, mode_t mode) {
  struct stat st {};
  // A missing path, or one that is not a regular file, gets the requested mode with no permission
  // check.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return mode;
  // Opened as a write in place would open it, without truncating: the
  // permission check is the system's own (access(2) would judge by the real
  // user, not by this thread's rights).
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  ::close(fd);
  return static_cast<mode_t>(st.st_mode & 0777);
}

Result<> replaceUserFile(const std::string& path, std::string_view data, mode_t mode) {
  auto m = userFileMode(path, mode);
  if (!m) return m.error();
  return writeFileAtomic(path, data, *m);
}

}  // namespace base
