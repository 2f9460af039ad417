/*
 * Creates stage folders with mkdtemp and holds each under an flock on a descriptor of the folder,
 * so a running update's stage can be told from a leftover one. An UpdateStage owns path and
 * descriptor; a move empties the source so only one destructor cleans up, and the destructor
 * removes the tree before closing, which drops the lock. removeUpdateLeftovers sweeps the program
 * folder waiting on locked stages, then deletes "<program>.old", then sweeps the temporary folder
 * without waiting.
 */
#include "app/update/update_stage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace app {

namespace fs = std::filesystem;

base::Result<UpdateStage> UpdateStage::Make(const std::string& parent, std::string_view prefix) {
  std::string t = (fs::path(parent) / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(t.data()) == nullptr) return base::errorf("mkdtemp {}: {}", t, std::strerror(errno));  // 0700
  const int fd = ::open(t.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // errno is saved before close and rmdir can overwrite it, and the fresh folder is removed so a
  // failed lock leaves nothing behind.
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ::rmdir(t.c_str());
    return base::errorf("lock {}: {}", t, std::strerror(err));
  }
  return UpdateStage(std::move(t), fd);
}

UpdateStage::UpdateStage(UpdateStage&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
  o.path_.clear();
  o.fd_ = -1;
}

UpdateStage::~UpdateStage() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
  if (fd_ >= 0) ::close(fd_);
}

namespace {

enum class Sweep { done, stopped };

// Removes this user's stages named prefix* in folder. A locked one belongs to
// a running update: it is skipped, or with `wait` awaited.
Sweep removeStages(const fs::path& folder, std::string_view prefix, bool wait, const std::stop_token& stop) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (!e.path().filename().string().starts_with(prefix)) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    bool free = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    while (free && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Without wait, or on any error other than EWOULDBLOCK, a locked stage is left alone; with
      // wait it is retried every 50 ms until free or stopped.
      if (!wait || errno != EWOULDBLOCK) free = false;
      else if (stop.stop_requested()) {
        ::close(fd);
        return Sweep::stopped;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (free) fs::remove_all(e.path(), ec);
    ::close(fd);
  }
  return Sweep::done;
}

}  // namespace

void removeUpdateLeftovers(const std::string& program, const std::string& tempParent, std::stop_token stop) {
  if (!program.empty()) {
    if (removeStages(fs::path(program).parent_path(), kProgramStagePrefix, true, stop) == Sweep::stopped) return;
    ::unlink((program + ".old").c_str());
  }
  if (!tempParent.empty()) removeStages(tempParent, kTempStagePrefix, false, stop);
}

}  // namespace app
