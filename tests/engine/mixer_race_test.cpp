// The hand-overs between control code and the audio threads under load: a
// control thread adds, changes and removes channels and reconfigures buses
// while a source thread runs every published channel's strip and an output
// thread renders the buses, each inside its reader period. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/strip.h"
#include "audio_threads.h"
#include "support/alloc_counter.h"

namespace {

using namespace std::chrono_literals;

TEST(MixerRace, ControlChangesWhileStripsAndRendersRun) {
  auto e = engine::NewEngine(nullptr);
  constexpr int kBuses = 3;
  std::vector<engine::bus*> buses;
  for (int b = 0; b < kBuses; ++b) {
    engine::BusConfig cfg;
    cfg.index = b;
    cfg.deviceId = "none";
    ASSERT_TRUE(engine::SetBus(*e, cfg));
    // Each bus is marked up by hand, and its raw pointer is kept for the audio threads started
    // below.
    e->busUp[static_cast<size_t>(b)] = true;
    buses.push_back(e->buses[static_cast<size_t>(b)].get());
  }
  // The allocation count starts at zero before the audio threads run, so the final check covers
  // their whole lifetime.
  testsupport::resetAudioAllocs();
  testsupport::AudioThreads audio(*e, buses);

  // A fixed seed repeats the same sequence of operations, though not their timing against the
  // audio threads.
  std::mt19937 rng(7);
  std::vector<std::int64_t> ids;
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    // op 0, or fewer than 3 channels, adds a channel. op 1 removes one only when more than 6
    // exist, otherwise it falls through to an update like ops 2 to 4. op 5 reconfigures a random
    // bus.
    const auto op = rng() % 6;
    engine::ChannelConfig c;
    c.deviceId = "none";
    for (int b = 0; b < kBuses; ++b) {
      if (rng() % 2) c.busAssignments.push_back(b);
    }
    c.faderEnabled = true;
    c.faderDB = -double(rng() % 20);
    c.eqMode = rng() % 5;
    c.eqEnabled = rng() % 2;
    // All 31 gains share one random value from -6 to +6 dB.
    c.eqGains = std::vector<double>(31, double(rng() % 13) - 6);
    c.lowCut = rng() % 2;
    c.lowCutHz = 40 + rng() % 200;
    c.lowCutSlope = rng() % 2 ? 12 : 24;
    c.busSends = {{1, -double(rng() % 30)}};
    c.solo = rng() % 8 == 0;
    if (op == 0 || ids.size() < 3) {
      ids.push_back(*engine::AddChannel(*e, c));
    } else if (op == 1 && ids.size() > 6) {
      const auto k = rng() % ids.size();
      engine::RemoveChannel(*e, ids[k]);
      // The erase keeps `ids` matching the engine's channels, so later updates never pick a
      // removed id.
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(k));
    } else if (op < 5) {
      c.id = ids[rng() % ids.size()];
      ASSERT_TRUE(engine::UpdateChannel(*e, c));
    } else {
      engine::BusConfig b;
      b.index = rng() % kBuses;
      b.deviceId = "none";
      b.faderDB = -double(rng() % 10);
      b.mute = rng() % 5 == 0;
      b.eqMode = rng() % 5;
      b.eqEnabled = true;
      b.peqOn = true;
      b.peq = {{true, "PK", 200.0 + rng() % 5000, 3, 1}};
      b.xoverMode = rng() % 2 ? "lp" : "bp";
      b.xoverFreq = 100 + rng() % 400;
      b.delayMS = rng() % 20;
      b.limiterOff = rng() % 2;
      ASSERT_TRUE(engine::SetBus(*e, b));
    }
    // A 200 µs pause between operations lets the strips and renders run between changes.
    std::this_thread::sleep_for(200us);
  }
  // The threads are stopped before the range and allocation checks read their results.
  audio.stop();
  EXPECT_FALSE(audio.outOfRange());
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

}  // namespace
