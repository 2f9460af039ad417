// What a shell command prints (stdout), for benchmarks that drive the test
// sound server with its command-line clients.
#pragma once

#include <cstdio>
#include <string>

inline std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}
