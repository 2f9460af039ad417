#include "webstream/code_attempts.h"

#include <gtest/gtest.h>

#include "webstream/bounded_map.h"

namespace {

using webstream::CodeAttempts;
using namespace std::chrono_literals;

// Wrong codes at set times, and how long the address must wait after each.
TEST(CodeAttempts, WaitsGrowToTheLongestAndAreForgotten) {
  CodeAttempts a;
  const auto t0 = CodeAttempts::Clock::time_point{} + 1000s;
  struct Step {
    CodeAttempts::Clock::duration at;
    int wrong;  // wrong codes sent at `at`
    CodeAttempts::Clock::duration wait;  // then
  } steps[] = {
      {0ms, 5, 0s},           // five a second pass
      {500ms, 1, 1s},         // the sixth: a second
      {1500ms, 6, 2s},        // then twice as long each time
      {3500ms, 6, 4s},        {7500ms, 6, 8s}, {15500ms, 6, 16s},
      {31500ms, 6, 30s},      // no longer than 30 s
      {61500ms, 6, 30s},
      {200s, 1, 0s},          // quiet for a minute: afresh
      {200s, 5, 1s},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
    for (int i = 0; i < s.wrong; ++i) {
      EXPECT_EQ(a.wait("10.0.0.2", t0 + s.at), 0s) << "try " << i;
      a.failed("10.0.0.2", t0 + s.at);
    }
    EXPECT_EQ(a.wait("10.0.0.2", t0 + s.at), s.wait);
  }
  EXPECT_EQ(a.wait("10.0.0.3", t0 + 200s), 0s) << "another address is not held up";
  a.succeeded("10.0.0.2");
  EXPECT_EQ(a.wait("10.0.0.2", t0 + 200s), 0s);
}

// Ever new addresses neither grow the table without end nor push out an
// address that is waiting.
TEST(CodeAttempts, ManyAddressesKeepTheTableBounded) {
  CodeAttempts a;
  const auto t0 = CodeAttempts::Clock::time_point{} + 1000s;
  for (int i = 0; i < 6; ++i) a.failed("10.9.9.9", t0);
  for (std::size_t i = 0; i < 2 * webstream::kAddressesRemembered; ++i)
    a.failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0 + 1us * (i + 1));
  EXPECT_GT(a.wait("10.9.9.9", t0 + 100ms), 0s);
}

}  // namespace
