// wrk, the reference HTTP load generator, run against one URL for a while.
//
// Thread contract: benchmark threads; blocks for the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace benchsupport {

// wrk's "Requests/sec:" and the "99%" line of its latency distribution (ms).
struct WrkResult {
  double rps = 0, p99ms = 0;
};
// 12 connections: what the remote control lets one address hold.
inline WrkResult runWrk(const std::string& url, int seconds) {
  const std::string cmd = "wrk -t2 -c12 -d" + std::to_string(seconds) + "s --latency '" + url + "' 2>&1";
  WrkResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (auto at = l.find("Requests/sec:"); at != std::string::npos) r.rps = std::atof(l.c_str() + at + 13);
    if (auto at = l.find(" 99% "); at != std::string::npos) {
      const double v = std::atof(l.c_str() + at + 5);
      r.p99ms = l.find("us", at) != std::string::npos ? v / 1000 : l.find("ms", at) != std::string::npos ? v : v * 1000;
    }
  }
  ::pclose(p);
  return r;
}

}  // namespace benchsupport
