// Linked only into the self-update test's second build of the program: with
// SORV_TEST_CRASH_AFTER_MS set, the program aborts that long after it
// started, as a broken release would.
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

[[maybe_unused]] const bool armed = [] {
  const char* ms = std::getenv("SORV_TEST_CRASH_AFTER_MS");
  if (ms == nullptr) return false;
  std::thread([n = std::atoi(ms)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
    std::abort();
  }).detach();
  return true;
}();

}  // namespace
