// A source's feed handed to its strip and taken back while the source's
// thread keeps calling back, as a device opened outside the engine lock
// runs before its strip takes it and after it is taken out: the strip is
// reached only between attach and detach, and once detach has returned it
// may be freed at once. Run under ThreadSanitizer too: the strip's data is
// plain memory, written by the callback and read and freed by the control
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engine/engine.h"
#include "engine/stream.h"
#include "support/audio_thread_scope.h"

namespace {

struct Strip {
  long periods = 0;  // callback only, while attached
};

TEST(FeedRace, ADetachedFeedNeverReachesItsStrip) {
  auto e = engine::NewEngine(nullptr);
  for (int round = 0; round < 100; ++round) {
    auto strip = std::make_unique<Strip>();
    engine::feed f(*e->reclaim.reader(), strip.get());
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0}, reached{0};
    std::thread source([&] {
      testsupport::AudioThreadScope audio;
      while (!stop.load()) {
        engine::feed::Period p(f);
        if (auto* s = p.strip<Strip>()) {
          ++s->periods;
          reached.fetch_add(1);
        }
        calls.fetch_add(1);
      }
    });
    // Not yet the strip's: called back, reaching nothing.
    while (calls.load() < 100) std::this_thread::yield();
    EXPECT_EQ(reached.load(), 0);
    f.attach();
    while (reached.load() < 100) std::this_thread::yield();
    f.detach();
    const long periods = strip->periods;
    EXPECT_EQ(periods, reached.load());
    strip.reset();
    // The source runs on, reaching nothing.
    const long after = calls.load();
    while (calls.load() < after + 100) std::this_thread::yield();
    EXPECT_EQ(reached.load(), periods);
    stop.store(true);
    source.join();
  }
}

}  // namespace
