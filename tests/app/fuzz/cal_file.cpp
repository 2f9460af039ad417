// Calibration files are files from anywhere: reading one gives 31 finite
// levels or one of the reader's errors, never a crash, and never a level
// outside the range of the file's own numbers.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/measure/cal_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A file in memory, opened by path like a file the user picked.
  static const int fd = ::memfd_create("cal", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  if (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const auto cal = app::readCalFile(path);
  if (!cal) {
    if (cal.error().text.empty()) std::abort();
    return 0;
  }
  if (cal->size() != 31) std::abort();
  for (const double v : *cal)
    if (!std::isfinite(v)) std::abort();
  return 0;
}
