#include "base/reclaimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"
#include "support/audio_thread_scope.h"

namespace {

// An immutable snapshot whose destructor poisons it, so a reader that still
// sees it after it was freed fails its invariant (and ASan/TSan see the use).
struct Snap {
  static std::atomic<int> alive;
  explicit Snap(std::uint64_t g) : gen(g), check(~g) { alive.fetch_add(1); }
  ~Snap() {
    check = gen;  // breaks the invariant
    alive.fetch_sub(1);
  }
  std::uint64_t gen;
  std::uint64_t check;
  std::uint64_t items[32] = {};
};
std::atomic<int> Snap::alive{0};

TEST(Reclaimer, FreesOnlyAfterEveryReaderLeft) {
  base::Reclaimer rc;
  base::Published<Snap> pub(rc);
  auto r = rc.reader();
  ASSERT_TRUE(r);
  pub.publish(std::make_unique<Snap>(1));
  // The test is the reader's audio thread for its entries, and the writer.
  const auto enter = [&] {
    testsupport::AudioThreadScope audio;
    r->enter();
  };

  enter();
  const Snap* seen = pub.load();
  pub.publish(std::make_unique<Snap>(2));
  EXPECT_EQ(Snap::alive.load(), 2) << "freed while a reader was inside its period";
  EXPECT_EQ(seen->check, ~seen->gen);
  r->leave();
  EXPECT_EQ(rc.collect(), 0u);
  EXPECT_EQ(Snap::alive.load(), 1);

  // A reader that entered after the swap does not hold the old value back.
  enter();
  pub.publish(std::make_unique<Snap>(3));
  r->leave();
  EXPECT_EQ(rc.collect(), 0u);
  pub.publish(nullptr);
  EXPECT_EQ(Snap::alive.load(), 0);
}

// A writer's replaced value stays usable (to stop it, say) until the
// writer's scope ends, even with no reader about; then it is retired.
TEST(Reclaimer, WriterRetiresTheReplacedValueAtTheEndOfItsScope) {
  base::Reclaimer rc;
  base::Published<Snap> pub(rc);
  pub.publish(std::make_unique<Snap>(1));
  {
    base::Published<Snap>::Writer w(pub);
    Snap* old = w.replace(std::make_unique<Snap>(2));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->gen, 1u);
    EXPECT_EQ(pub.load()->gen, 2u);
    EXPECT_EQ(rc.collect(), 0u);
    EXPECT_EQ(Snap::alive.load(), 2) << "freed inside the writer's scope";
    EXPECT_EQ(old->check, ~old->gen);
  }
  EXPECT_EQ(Snap::alive.load(), 1);
  pub.publish(nullptr);
  EXPECT_EQ(Snap::alive.load(), 0);
}

TEST(Reclaimer, SlotsAreFixedAndReturned) {
  base::Reclaimer rc;
  std::vector<base::Reader> all;
  while (auto r = rc.reader()) all.push_back(std::move(*r));
  EXPECT_EQ(all.size(), base::Reclaimer::kSlots);
  EXPECT_FALSE(rc.reader());
  all.pop_back();
  EXPECT_TRUE(rc.reader());
}

TEST(Reclaimer, ReaderSideDoesNotAllocate) {
  base::Reclaimer rc;
  base::Published<Snap> pub(rc);
  pub.publish(std::make_unique<Snap>(1));
  auto r = rc.reader();
  testsupport::resetAudioAllocs();
  {
    testsupport::AudioThreadScope audio;
    for (int i = 0; i < 1000; ++i) {
      base::Reader::Period p(*r);
      ASSERT_NE(pub.load(), nullptr);
    }
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

// Readers check each snapshot's invariant during their period while a writer
// replaces it as fast as it can; run under ThreadSanitizer too.
TEST(ReclaimerRace, ReadersNeverSeeFreedSnapshots) {
  base::Reclaimer rc;
  base::Published<Snap> pub(rc);
  pub.publish(std::make_unique<Snap>(0));
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> bad{0}, periods{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      auto r = rc.reader();
      testsupport::AudioThreadScope audio;
      std::uint64_t last = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        base::Reader::Period p(*r);
        const Snap* s = pub.load();
        for (int k = 0; k < 4; ++k) {
          if (s->check != ~s->gen || s->gen < last) bad.fetch_add(1);
          std::uint64_t sum = 0;
          for (auto v : s->items) sum += v;
          if (sum != s->gen * 32) bad.fetch_add(1);
        }
        last = s->gen;
        periods.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (std::uint64_t g = 1; g < 20000; ++g) {
    auto s = std::make_unique<Snap>(g);
    for (auto& v : s->items) v = g;
    pub.publish(std::move(s));
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_GT(periods.load(), 0u);
  EXPECT_TRUE(rc.drain(std::chrono::milliseconds(1000)));
  EXPECT_EQ(Snap::alive.load(), 1);
}

}  // namespace
