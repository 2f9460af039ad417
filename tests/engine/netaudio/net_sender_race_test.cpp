// Bus senders replaced, stopped and polled by a control thread while the
// buses' virtual clocks (device-less buses that send) render into them
// without pause: the render never allocates or waits, and no sender is freed
// under it. Run under ThreadSanitizer too. Inside a network namespace of the
// test's own.
#include <gtest/gtest.h>

#include <random>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/bus_tap.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_output.h"
#include "engine/netaudio/netaudio_switch.h"
#include "support/alloc_counter.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using NetSenderRace = testsupport::NetnsTest;

TEST_F(NetSenderRace, SendersChangeWhileBusesRender) {
  auto e = engine::NewEngine(nullptr);
  constexpr int kBuses = 3;
  for (int b = 0; b < kBuses; ++b) {
    engine::BusConfig cfg;
    cfg.index = b;
    cfg.deviceId = "none";
    cfg.netOut = true;
    ASSERT_TRUE(engine::SetBus(*e, cfg));
  }
  testsupport::resetAudioAllocs();
  engine::SetNetEnabled(*e, true);

  std::mt19937 rng(11);
  int polls = 0;
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    const auto op = rng() % 8;
    if (op == 0) {
      engine::SetNetEnabled(*e, rng() % 2);
    } else if (op < 5) {
      engine::BusConfig cfg = engine::BusConfigs(*e)[rng() % kBuses];
      cfg.netOut = rng() % 4 != 0;
      cfg.netMulticast = rng() % 2;
      cfg.name = "Bus " + std::to_string(rng() % 3);
      cfg.faderDB = -double(rng() % 10);
      ASSERT_TRUE(engine::SetBus(*e, cfg));
    } else {
      for (const auto& o : engine::NetOutputs(*e)) polls += o.packets >= 0;
      engine::Housekeep(*e);
    }
    std::this_thread::sleep_for(2ms);
  }
  engine::SetNetEnabled(*e, false);
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  EXPECT_GT(polls, 0);
}

}  // namespace
