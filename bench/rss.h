// The resident memory of this process, for benchmarks that report what a
// load costs in memory.
#pragma once

#include <fstream>
#include <string>

// VmRSS in KiB; 0 when it cannot be read.
inline long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}
