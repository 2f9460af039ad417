#include "webstream/code_budget.h"

#include <gtest/gtest.h>

#include "webstream/bounded_map.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using webstream::CodeBudget;
using namespace std::chrono_literals;
using Clock = CodeBudget::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000s;

std::string host(int i) { return "10.214." + std::to_string(i / 254) + "." + std::to_string(i % 254 + 1); }

// Who asks when, with how many wrong codes lately, what it is told, and
// whether its code (when checked) is right. No address: a crowd of 30
// addresses spends the whole budget then.
struct Ask {
  Clock::duration at;
  std::string from;
  int wrong = 0;
  Clock::duration wait{};  // zero: checked now
  bool right = false;
};

void spend(CodeBudget& b, Clock::time_point at) {
  for (int i = 0; i < CodeBudget::kBudget; ++i) {
    ASSERT_EQ(b.wait(host(i), 0, at), 0s) << i;
    b.failed(host(i), at);
  }
}

// The shipped budget spent by a crowd: then one code every 3 s; the next
// check goes to the address with the fewest wrong codes, among equals to the
// one waiting longest; a place in line lapses when its address stops
// asking; right codes spend nothing; an address that gave the right code is
// checked at once for ten minutes, or until it gives a wrong one.
TEST(CodeBudget, TurnsOnceSpent) {
  struct Case {
    const char* what;
    std::vector<Ask> asks;
  } cases[] = {
      {"the next check once the budget is back",
       {{0s, ""}, {0s, "10.0.0.1", 1, 3s}, {1s, "10.0.0.1", 1, 2s}, {3s, "10.0.0.1", 1, 0s}, {3s, "10.0.0.2", 1, 3s},
        {6s, "10.0.0.2", 1, 0s}}},
      {"the fewest wrong codes first",
       {{0s, ""}, {0s, "10.0.0.1", 9, 3s}, {1s, "10.0.0.2", 0, 2s}, {3s, "10.0.0.1", 9, 1s},
        {3500ms, "10.0.0.2", 0, 0s}, {3500ms, "10.0.0.1", 9, 2500ms}, {6s, "10.0.0.1", 9, 0s}}},
      {"among equals the one waiting longest",
       {{0s, ""}, {0s, "10.0.0.1", 2, 3s}, {1s, "10.0.0.2", 2, 2s}, {3s, "10.0.0.2", 2, 1s}, {3s, "10.0.0.1", 2, 0s}}},
      {"a place lapses when its address stops asking",
       {{0s, ""}, {0s, "10.0.0.2", 0, 3s}, {1s, "10.0.0.1", 5, 2s}, {3s, "10.0.0.1", 5, 1s}, {9s, "10.0.0.1", 5, 1s},
        {10s, "10.0.0.1", 5, 0s}}},
      {"right codes spend nothing; the admitted are checked at once until they give a wrong one",
       {{0s, ""}, {0s, "10.0.0.1", 0, 3s}, {3s, "10.0.0.1", 0, 0s, true}, {3s, "10.0.0.2", 0, 0s},
        {4s, "10.0.0.1", 0, 0s, true}, {4s, "10.0.0.3", 0, 2s}, {5s, "10.0.0.1", 0, 0s}, {5s, "10.0.0.1", 0, 4s}}},
      {"admitted for ten minutes",
       {{0s, ""}, {0s, "10.0.0.1", 0, 3s}, {3s, "10.0.0.1", 0, 0s, true}, {602s, ""}, {602s, "10.0.0.1", 0, 0s, true},
        {1201s, ""}, {1202s, "10.0.0.1", 0, 2s}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBudget b;
    for (const auto& a : c.asks) {
      SCOPED_TRACE(a.from + " at " + std::to_string(std::chrono::duration<double>(a.at).count()) + " s");
      if (a.from.empty()) {
        spend(b, t0 + a.at);
        continue;
      }
      const auto w = b.wait(a.from, a.wrong, t0 + a.at);
      EXPECT_EQ(w, a.wait);
      if (w != 0s) continue;
      if (a.right) b.succeeded(a.from, t0 + a.at);
      else b.failed(a.from, t0 + a.at);
    }
  }
}

// The crowd of the attack, 254 addresses asking once a second each for ten
// minutes: checks come no faster than the budget allows, so a four-digit
// code takes (5000 - 30) x 3 s to find on average. Someone with the right
// code, asking every 2 s as the waiting page does, is let in at the first
// check after they come.
TEST(CodeBudget, ACrowdGetsNoMoreThanTheBudget) {
  CodeBudget b;
  std::vector<int> wrong(254, 0);
  long checks = 0;
  std::optional<Clock::duration> in;
  const auto comes = 300s;
  for (auto t = 0ms; t < 600s; t += 1ms) {
    if (const int i = static_cast<int>(t.count() % 1000); i < 254 && b.wait(host(i), wrong[i], t0 + t) == 0s) {
      ++checks;
      ++wrong[i];
      b.failed(host(i), t0 + t);
    }
    if (!in && t >= comes && (t - comes) % 2s == 0s && b.wait("10.0.0.9", 0, t0 + t) == 0s) {
      in = t - comes;
      b.succeeded("10.0.0.9", t0 + t);
    }
  }
  const long allowed = CodeBudget::kBudget + 600s / CodeBudget::kEvery;
  EXPECT_LE(checks, allowed);
  EXPECT_GE(checks, allowed - 1) << "the budget comes back";
  ASSERT_TRUE(in.has_value());
  EXPECT_LE(*in, CodeBudget::kEvery + 2s);
}

// Ever new addresses waiting push out the end of the line (past its bound),
// not the one about to be checked.
TEST(CodeBudget, ManyWaitingAddressesPushOutTheEndOfTheLine) {
  CodeBudget b;
  spend(b, t0);
  EXPECT_EQ(b.wait("10.0.0.9", 0, t0), 3s);
  for (std::size_t i = 0; i < 2 * webstream::kAddressesRemembered; ++i) b.wait(host(static_cast<int>(i)), 5, t0 + 1ms);
  EXPECT_EQ(b.wait("10.0.0.9", 0, t0 + 3s), 0s);
}

}  // namespace
