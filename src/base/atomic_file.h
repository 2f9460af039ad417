// Atomic file writing: readers see the old file or the new one, never a torn
// one, also after a crash or power loss.
//
// Thread contract: any control thread; blocks on disk I/O. Concurrent writers
// of the same path each produce a whole file; the last rename wins.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Writes `data` to a temporary file in the folder of `path`, sets `mode`,
// fsyncs it, renames it over `path` and fsyncs the folder. On failure the
// old file is untouched and no temporary file is left behind.
Result<> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

}  // namespace base
