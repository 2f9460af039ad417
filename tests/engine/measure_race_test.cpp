// Operations that analyse a strip outside the engine lock (analyser
// readings, feedback detection, alignment takes) while a control thread
// removes and adds the strips they use, a source thread runs every strip and
// an output thread renders the bus with its taps swapped. Run under
// ThreadSanitizer and AddressSanitizer too: a strip freed under an analysis
// shows up there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "base/rt.h"
#include "engine/align.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/bus_tap.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/measure.h"
#include "engine/render.h"
#include "engine/strip.h"
#include "audio_threads.h"
#include "support/alloc_counter.h"

namespace {

using namespace std::chrono_literals;

struct NullTap : engine::BusTap {
  void Push(std::span<const float> s) noexcept override { n.fetch_add(s.size(), std::memory_order_relaxed); }
  std::atomic<std::size_t> n{0};
};

TEST(MeasureRace, StripsRemovedWhileTheyAreAnalysed) {
  auto e = engine::NewEngine(nullptr);
  engine::BusConfig bc;
  bc.deviceId = "sink";  // no context: kept without output; the test runs it
  (void)engine::SetBus(*e, bc);
  e->busUp[0] = true;
  engine::bus& bus = *e->buses[0];
  ASSERT_TRUE(engine::SetBusRTA(*e, 0, true));
  ASSERT_TRUE(engine::SetBusLoudness(*e, 0, true));

  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> newest{0};
  auto addChannel = [&] {
    engine::ChannelConfig c;
    c.deviceId = "none";
    c.busAssignments = {0};
    const auto id = *engine::AddChannel(*e, c);
    EXPECT_TRUE(engine::SetChannelRTA(*e, id, true));
    EXPECT_TRUE(engine::SetChannelLoudness(*e, id, true));
    EXPECT_TRUE(engine::SetChannelFeedback(*e, id, true, false));
    newest = id;
    return id;
  };
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(addChannel());
  testsupport::resetAudioAllocs();

  testsupport::AudioThreads audio(*e, {&bus});
  // Readers of the strips: each picks the newest ids, which the control
  // thread removes soonest.
  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    while (!stop) {
      const auto id = newest.load();
      (void)engine::RTALevels(*e, "ch", id, false);
      (void)engine::RTALevels(*e, "bus", 0, true);
      (void)engine::ChannelFeedbackNotches(*e, id);
      (void)engine::ChannelFeedbackState(*e, id);
      (void)engine::ClearChannelFeedback(*e, id);
    }
  });
  readers.emplace_back([&] {
    while (!stop) {
      (void)engine::DetectFeedbackAll(*e);
      (void)engine::LoudnessLevels(*e);
    }
  });
  readers.emplace_back([&] {
    // Alignment takes in fake time, driven as fast as they sleep.
    while (!stop) {
      base::FakeClock clk;
      std::atomic<bool> done{false};
      std::thread take([&] {
        (void)engine::CaptureAlignment(*e, 0, newest.load(), std::vector<float>(2000, 0.3f), 1, clk);
        done = true;
      });
      while (!done) {
        if (clk.waitForSleepers(1, 5ms)) clk.advance(50ms);
      }
      take.join();
    }
  });

  std::mt19937 rng(5);
  auto taps = std::vector{std::make_shared<NullTap>(), std::make_shared<NullTap>()};
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    const auto k = rng() % ids.size();
    engine::RemoveChannel(*e, ids[k]);
    ids[k] = addChannel();
    engine::SetBusTap(*e, 0, rng() % 3 ? taps[rng() % 2] : nullptr);
    e->reclaim.collect();
    std::this_thread::sleep_for(300us);
  }
  stop = true;
  for (auto& t : readers) t.join();
  audio.stop();
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

}  // namespace
