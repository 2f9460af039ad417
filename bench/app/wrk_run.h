// wrk, the reference HTTP load generator, run against one URL for a while.
//
// Thread contract: benchmark threads; blocks for the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace benchsupport {

// wrk's "Requests/sec:" and the "99%" line of its latency distribution (ms),
// both over every answer, refusals (statuses other than 2xx or 3xx, counted
// in `refused`) among them; `socketErrors`: connections that failed.
struct WrkResult {
  double rps = 0, p99ms = 0, refused = 0, socketErrors = 0;
};

// `connections` over two threads; 12 is what the remote control lets one
// address hold. `prefix` runs wrk under another command (a namespace's
// "ip netns exec NAME ").
inline WrkResult runWrk(const std::string& url, int seconds, int connections = 12, const std::string& prefix = "") {
  const std::string cmd = prefix + "wrk -t2 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
                          "s --latency '" + url + "' 2>&1";
  WrkResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char line[512];
  // The sum of the numbers after `label` on line `l` (0 without it).
  const auto sumAfter = [](const std::string& l, std::string_view label) {
    double sum = 0;
    const auto from = l.find(label);
    if (from == std::string::npos) return sum;
    for (std::size_t at = l.find_first_of("0123456789", from + label.size()); at != std::string::npos;
         at = l.find_first_of("0123456789", l.find_first_not_of("0123456789", at)))
      sum += std::atof(l.c_str() + at);
    return sum;
  };
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (auto at = l.find("Requests/sec:"); at != std::string::npos) r.rps = std::atof(l.c_str() + at + 13);
    if (auto at = l.find(" 99% "); at != std::string::npos) {
      const double v = std::atof(l.c_str() + at + 5);
      r.p99ms = l.find("us", at) != std::string::npos ? v / 1000 : l.find("ms", at) != std::string::npos ? v : v * 1000;
    }
    // "Socket errors: connect 0, read 3, write 0, timeout 0", "Non-2xx or 3xx responses: 12"
    r.socketErrors += sumAfter(l, "Socket errors:");
    r.refused += sumAfter(l, "Non-2xx or 3xx responses:");
  }
  ::pclose(p);
  return r;
}

}  // namespace benchsupport
