#include "webstream/code_budget.h"

#include <gtest/gtest.h>

#include "webstream/bounded_map.h"

#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace {

using webstream::CodeBudget;
using namespace std::chrono_literals;
using Clock = CodeBudget::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000s;

std::string host(int i) { return "10.214." + std::to_string(i / 254) + "." + std::to_string(i % 254 + 1); }

// Who asks when, what it is told, and whether its code (when checked) is
// right. No address: a crowd of 30 addresses spends the whole budget then.
struct Ask {
  Clock::duration at;
  std::string from;
  Clock::duration wait{};  // zero: checked now
  bool right = false;
};

void spend(CodeBudget& b, Clock::time_point at) {
  for (int i = 0; i < CodeBudget::kBudget; ++i) {
    ASSERT_EQ(b.wait(host(i), at), 0s) << i;
    b.failed(host(i), at);
  }
}

// The shipped budget spent by a crowd: then one code every 3 s, each page
// told in whole seconds when to ask again; the next check goes to the
// address with the fewest wrong codes within the hour, among equals to the
// one waiting longest, however often it asked; an address that comes back
// late, or asks twice before it is due, starts at the end of the line;
// right codes spend nothing; an address that gave the right code is checked
// at once for ten minutes, or until it gives a wrong one.
TEST(CodeBudget, TurnsOnceSpent) {
  struct Case {
    const char* what;
    std::vector<Ask> asks;
  } cases[] = {
      {"the next check once the budget is back",
       {{0s, ""}, {0s, "10.0.0.1", 3s}, {1s, "10.0.0.1", 2s}, {3s, "10.0.0.1", 0s}, {3s, "10.0.0.2", 3s},
        {6s, "10.0.0.2", 0s}}},
      {"told in whole seconds",
       {{0s, ""}, {500ms, "10.0.0.1", 3s}, {3500ms, "10.0.0.1", 0s}, {3700ms, "10.0.0.2", 3s}}},
      {"the one waiting longest first, however often it asked",
       {{0s, ""}, {0s, "10.0.0.1", 3s}, {1s, "10.0.0.1", 2s}, {2500ms, "10.0.0.2", 1s}, {3s, "10.0.0.2", 1s},
        {3s, "10.0.0.1", 0s}, {3500ms, "10.0.0.2", 3s}}},
      {"asking once before it is due (a second page, its code sent again) keeps the place",
       {{0s, ""}, {0s, "10.0.0.1", 3s}, {1s, "10.0.0.2", 2s}, {2s, "10.0.0.1", 1s}, {3s, "10.0.0.2", 1s},
        {3s, "10.0.0.1", 0s}}},
      {"asking twice before it is due: back at the end of the line",
       {{0s, ""}, {0s, "10.0.0.1", 3s}, {500ms, "10.0.0.2", 3s}, {1s, "10.0.0.1", 2s}, {2s, "10.0.0.1", 1s},
        {3s, "10.0.0.1", 1s}, {3500ms, "10.0.0.2", 0s}}},
      {"coming back late: back at the end of the line",
       {{0s, ""}, {0s, "10.0.0.1", 3s}, {1s, "10.0.0.2", 2s}, {3s, "10.0.0.2", 1s}, {4s, "10.0.0.2", 1s},
        {5s, "10.0.0.2", 1s}, {5001ms, "10.0.0.1", 1s}, {6s, "10.0.0.2", 0s}}},
      {"a place left empty holds the line only until it is late",
       {{0s, ""}, {0s, "10.0.0.1", 3s}, {1s, "10.0.0.2", 2s}, {3s, "10.0.0.2", 1s}, {4s, "10.0.0.2", 1s},
        {5s, "10.0.0.2", 1s}, {6s, "10.0.0.2", 0s}}},
      {"fewer wrong codes first, remembered for an hour however quiet the address kept",
       {{0s, ""}, {0s, "10.0.0.1", 3s}, {3s, "10.0.0.1", 0s}, {100s, ""}, {100s, "10.0.0.1", 3s},
        {101s, "10.0.0.2", 2s}, {103s, "10.0.0.1", 1s}, {103s, "10.0.0.2", 0s}, {3603s, ""},
        {3603s, "10.0.0.1", 3s}, {3604s, "10.0.0.2", 2s}, {3606s, "10.0.0.2", 1s}, {3606s, "10.0.0.1", 0s}}},
      {"right codes spend nothing; the admitted are checked at once until they give a wrong one",
       {{0s, ""}, {0s, "10.0.0.1", 3s}, {3s, "10.0.0.1", 0s, true}, {3s, "10.0.0.2", 0s},
        {4s, "10.0.0.1", 0s, true}, {4s, "10.0.0.3", 2s}, {5s, "10.0.0.1", 0s}, {5s, "10.0.0.1", 4s}}},
      {"admitted for ten minutes",
       {{0s, ""}, {0s, "10.0.0.1", 3s}, {3s, "10.0.0.1", 0s, true}, {602s, ""}, {602s, "10.0.0.1", 0s, true},
        {1201s, ""}, {1202s, "10.0.0.1", 2s}}},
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
      const auto w = b.wait(a.from, t0 + a.at);
      EXPECT_EQ(w, a.wait);
      if (w != 0s) continue;
      if (a.right) b.succeeded(a.from, t0 + a.at);
      else b.failed(a.from, t0 + a.at);
    }
  }
}

// Crowds guessing wrong codes from many addresses, after a burst that
// spends the budget, while someone with the right code comes, whose page
// asks again when told (and takes 200 ms to reload): checks come no faster than the budget allows, so a four-digit
// code takes (5000 - 30) x 3 s, about 4 h, to find on average; the one with
// the right code is let in within 10 s, whether they come as the attack
// starts or once it has run a while, however the crowd asks: often or
// seldom, taking turns among its addresses, once from each of more
// addresses than the line holds. A crowd whose every address has never
// guessed wrong and waits exactly as a page does, in line first, takes one
// turn an address ahead of them.
TEST(CodeBudget, CrowdsKeepNoOneWithTheRightCodeWaiting) {
  // One address of a crowd: when it first asks, how often it asks again
  // (0: when told, as a page), and how long it keeps quiet once one of its
  // codes was checked.
  struct Asker {
    Clock::duration first, every, quietAfterCheck{};
  };
  const auto spread = [](int n, Clock::duration over, Clock::duration every, Clock::duration quiet = {}) {
    std::vector<Asker> v;
    for (int i = 0; i < n; ++i) v.push_back({over * i / n, every, quiet});
    return v;
  };
  const Clock::duration never = 1000h;
  struct Case {
    const char* what;
    std::vector<Asker> crowd;
    Clock::duration within = 10s;
  } cases[] = {
      {"254 addresses, five codes a second each", spread(254, 200ms, 200ms)},
      {"254 addresses, a code a second each", spread(254, 1s, 1s)},
      {"254 addresses, a code every 6 s each, quiet 65 s after a checked one", spread(254, 6s, 6s, 65s)},
      {"21 addresses in turn, a code every 3 s", spread(21, 63s, 63s)},
      {"42000 addresses, one code each, 40 a second", spread(42000, 1050s, never)},
      {"16384 addresses, one code each, 1000 a second", spread(16384, 16384ms, never)},
      {"3 fresh addresses waiting as pages do, in line first", spread(3, 100ms, 0s), 4 * CodeBudget::kEvery + 1s},
  };
  for (const auto& c : cases) {
    for (const Clock::duration comes : {1s, 100s, 1000s}) {
      SCOPED_TRACE(std::string(c.what) + ", coming after " + std::to_string(comes / 1s) + " s");
      CodeBudget b;
      spend(b, t0);
      // (time of the next ask, asker; -1 the one with the right code)
      using Next = std::pair<Clock::duration, int>;
      std::priority_queue<Next, std::vector<Next>, std::greater<>> next;
      for (int i = 0; i < static_cast<int>(c.crowd.size()); ++i) next.push({c.crowd[i].first, i});
      next.push({comes, -1});
      long checks = 0;
      std::optional<Clock::duration> in;
      const Clock::duration end = comes + 30s;
      while (!in && !next.empty() && next.top().first < end) {
        const auto [at, who] = next.top();
        next.pop();
        const std::string from = who < 0 ? "10.0.0.9" : host(CodeBudget::kBudget + who);
        const auto w = b.wait(from, t0 + at);
        if (who < 0) {
          if (w == 0s) {
            b.succeeded(from, t0 + at);
            in = at - comes;
          } else {
            next.push({at + w + 200ms, who});
          }
          continue;
        }
        const Asker& a = c.crowd[static_cast<std::size_t>(who)];
        if (w == 0s) {
          ++checks;
          b.failed(from, t0 + at);
        }
        const Clock::duration again = w == 0s && a.quietAfterCheck > 0s ? a.quietAfterCheck
                                      : a.every > 0s                     ? a.every
                                                                         : std::max<Clock::duration>(w, 1s) + 200ms;
        next.push({at + again, who});
      }
      ASSERT_TRUE(in.has_value()) << "not let in within 30 s";
      EXPECT_LE(*in, c.within);
      const Clock::duration ran = comes + *in;
      EXPECT_LE(checks, ran / CodeBudget::kEvery);
    }
  }
}

// Ever new addresses waiting push out the end of the line (past its bound),
// not the one about to be checked.
TEST(CodeBudget, ManyWaitingAddressesPushOutTheEndOfTheLine) {
  CodeBudget b;
  spend(b, t0);
  EXPECT_EQ(b.wait("10.0.0.9", t0), 3s);
  for (std::size_t i = 0; i < 2 * webstream::kAddressesRemembered; ++i) b.wait(host(static_cast<int>(i)), t0 + 1ms);
  EXPECT_EQ(b.wait("10.0.0.9", t0 + 3s), 0s);
}

}  // namespace
