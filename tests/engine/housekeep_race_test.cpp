// The engine's housekeeping frees what audio threads let go of without
// waiting for a later change. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "support/audio_thread_scope.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> freed{0};

TEST(HousekeepRace, RetiredInsideAPeriodIsFreedAfterItWithoutAnotherRetire) {
  freed = 0;
  engine::Engine e(nullptr, 10ms);
  std::atomic<bool> inside{false};
  std::atomic<bool> leave{false};
  std::thread audio([&] {
    auto reader = *e.reclaim.reader();
    testsupport::AudioThreadScope audio;
    base::Reader::Period p(reader);
    inside = true;
    while (!leave) std::this_thread::yield();
  });
  while (!inside) std::this_thread::yield();

  e.reclaim.retire(new int(1), [](void* p) {
    delete static_cast<int*>(p);
    freed.fetch_add(1);
  });
  std::this_thread::sleep_for(60ms);  // several ticks while the period lasts
  EXPECT_EQ(freed.load(), 0) << "freed while a reader was inside its period";

  leave = true;
  audio.join();
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (freed.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(freed.load(), 1) << "nothing collected after the period ended";
}

}  // namespace
