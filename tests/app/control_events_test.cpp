// The "control:applied" events on their way to the page, in fake time: one
// event a strip per gap at most, the latest state, in the order the strips
// first came, all of a gap at one go; never waiting for the page.
#include "app/control/control_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fake_clock.h"

namespace {

using app::ControlEvents;
using app::ControlResult;
using namespace std::chrono_literals;

// What the page got, as "kind:id=fader/mute" texts, and in how many goes.
class Page {
 public:
  void got(const std::vector<ControlResult>& states) {
    std::lock_guard l(mu_);
    ++goes_;
    for (const auto& r : states) {
      seen_.push_back(r.kind + ":" + std::to_string(r.id) + "=" + std::to_string(static_cast<int>(r.faderDB)) +
                      (r.mute ? "/m" : ""));
    }
  }
  int goes() {
    std::lock_guard l(mu_);
    return goes_;
  }
  std::vector<std::string> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }
  // Waits (real time, bounded) until the page got `n` events in all.
  bool waitFor(std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (seen().size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return seen().size() >= n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
  int goes_ = 0;
};

ControlResult ch(int id, double fader, bool mute = false) { return {"ch", id, fader, mute}; }
ControlResult bus(int index, double fader, bool mute = false) { return {"bus", index, fader, mute}; }

// A change sent at once (the sender was idle), then what came while it
// waited out the gap, sent when the gap is over.
TEST(ControlEvents, EachStripsLatestStateOnceAGap) {
  struct Case {
    const char* what;
    std::vector<ControlResult> during;  // posted while the sender waits out the gap
    std::vector<std::string> then;     // what the page gets when the gap is over
  } cases[] = {
      {"nothing more: nothing", {}, {}},
      {"one strip stepped a thousand times: its last state",
       [] {
         std::vector<ControlResult> v;
         for (int i = 0; i < 1000; ++i) v.push_back(ch(1, -(i % 60), i % 2 == 1));
         return v;
       }(),
       {"ch:1=-39/m"}},
      {"several strips: each one's last, in the order they first came",
       {bus(2, -3), ch(7, -1), bus(2, -4, true), ch(1, -2), ch(7, -5)},
       {"bus:2=-4/m", "ch:7=-5", "ch:1=-2"}},
      {"a channel and a bus of one number are two strips", {ch(3, -1), bus(3, -2)}, {"ch:3=-1", "bus:3=-2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::FakeClock clock;
    Page page;
    ControlEvents ev(clock, [&](const std::vector<ControlResult>& s) { page.got(s); });
    ev.post(ch(1, 0));
    ASSERT_TRUE(page.waitFor(1));
    ASSERT_TRUE(clock.waitForSleepers(1, 5000ms));
    for (const auto& r : c.during) ev.post(r);
    EXPECT_EQ(page.seen().size(), 1u) << "sent within the gap";
    clock.advance(ControlEvents::kGap);
    ASSERT_TRUE(page.waitFor(1 + c.then.size()));
    const auto seen = page.seen();
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()), c.then);
    EXPECT_EQ(page.goes(), c.then.empty() ? 1 : 2) << "what waited went at one go";
  }
}

// Ever new strips wait no further than the bound; one already waiting still
// takes its new state.
TEST(ControlEvents, WaitingStripsAreBounded) {
  base::FakeClock clock;
  Page page;
  ControlEvents ev(clock, [&](const std::vector<ControlResult>& s) { page.got(s); });
  ev.post(ch(0, 0));
  ASSERT_TRUE(page.waitFor(1));
  ASSERT_TRUE(clock.waitForSleepers(1, 5000ms));
  for (int i = 1; i <= static_cast<int>(ControlEvents::kStrips) + 10; ++i) ev.post(ch(i, -1));
  ev.post(ch(1, -6));
  clock.advance(ControlEvents::kGap);
  ASSERT_TRUE(page.waitFor(1 + ControlEvents::kStrips));
  const auto seen = page.seen();
  ASSERT_EQ(seen.size(), 1 + ControlEvents::kStrips);
  EXPECT_EQ(seen[1], "ch:1=-6");
  EXPECT_EQ(seen.back(), "ch:" + std::to_string(ControlEvents::kStrips) + "=-1");
}

// A page that takes long for an event holds up no one who posts; once
// closed, nothing more reaches it.
TEST(ControlEvents, PostingNeverWaitsForThePage) {
  base::FakeClock clock;
  Page page;
  std::latch slow(1);
  ControlEvents ev(clock, [&](const std::vector<ControlResult>& s) {
    page.got(s);
    slow.wait();
  });
  ev.post(ch(1, 0));
  ASSERT_TRUE(page.waitFor(1));  // the sender is inside the page now
  auto flood = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100000; ++i) ev.post(ch(i % 50, -(i % 60)));
  });
  EXPECT_EQ(flood.wait_for(5s), std::future_status::ready) << "posting waited for the page";
  slow.count_down();
  flood.wait();
  ev.close();
  const auto closed = page.seen().size();
  ev.post(bus(0, -3));
  clock.advance(ControlEvents::kGap);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(page.seen().size(), closed);
}

}  // namespace
