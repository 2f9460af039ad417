// The private folders an update downloads into, and their removal at the
// next start.
//
// A stage is a 0700 folder held under an exclusive lock (flock) for as long
// as its update runs, until the new program has been judged started
// (relaunch.h). A lock outlives nothing: a killed update leaves an unlocked
// folder, which the next start removes. The program kept as "<program>.old"
// is removed only once no update of this program file is running any more,
// so a new program that fails before it counts as started still finds the
// old one to be put back.
//
// Thread contract: a stage belongs to one thread; removeUpdateLeftovers runs
// on a task of its own.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app {

// Stage folders next to the program (the rename stays on one file system)
// and in the temporary folder (the package route).
inline constexpr std::string_view kProgramStagePrefix = ".sov-update-";
inline constexpr std::string_view kTempStagePrefix = "sov-selfupdate-";

class UpdateStage {
 public:
  // Makes and locks a folder "<prefix>XXXXXX" in parent.
  static base::Result<UpdateStage> Make(const std::string& parent, std::string_view prefix);
  UpdateStage(UpdateStage&& o) noexcept;
  UpdateStage& operator=(UpdateStage&&) = delete;
  ~UpdateStage();  // removes the folder, then drops the lock
  const std::string& path() const { return path_; }

 private:
  UpdateStage(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// Removes unlocked stages next to the program, then (once those that are
// locked were released) "<program>.old", then unlocked stages in tempParent.
// Errors are ignored; returns early when stopped.
void removeUpdateLeftovers(const std::string& program, const std::string& tempParent, std::stop_token stop);

}  // namespace app
