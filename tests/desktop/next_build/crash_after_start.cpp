// Linked only into the self-update test's second build of the program, to
// act as a broken release would: with SORV_TEST_SLOW_START_MS set, the
// program starts that much later (as on a busy machine); with
// SORV_TEST_CRASH_AFTER_MS set, it aborts that long after its start-up wrote
// its ready line. Standard output then goes through a pipe that is watched
// for the line and passed on.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

[[maybe_unused]] const bool slow = [] {
  const char* ms = std::getenv("SORV_TEST_SLOW_START_MS");
  if (ms != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  return ms != nullptr;
}();

[[maybe_unused]] const bool armed = [] {
  const char* ms = std::getenv("SORV_TEST_CRASH_AFTER_MS");
  int p[2];
  if (ms == nullptr || ::pipe(p) != 0) return false;
  const int out = ::dup(1);
  ::dup2(p[1], 1);
  ::close(p[1]);
  std::thread([in = p[0], out, n = std::atoi(ms)] {
    std::string seen;
    char buf[4096];
    for (ssize_t k; (k = ::read(in, buf, sizeof buf)) > 0;) {
      (void)!::write(out, buf, static_cast<size_t>(k));
      seen.append(buf, static_cast<size_t>(k));
      if (seen.find("SOV ready") != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(n));
        std::abort();
      }
    }
  }).detach();
  return true;
}();

}  // namespace
