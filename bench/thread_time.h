// CPU time of the calling thread: what a benchmark's work cost the core,
// whatever else the machine ran meanwhile.
#pragma once

#include <time.h>

namespace benchsupport {

inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace benchsupport
