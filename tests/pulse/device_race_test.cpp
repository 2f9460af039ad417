#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/pulse/device.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;

// The callback writes plain memory that the control thread reads right after
// stop(): a callback still running (or starting) after stop returned is a
// race ThreadSanitizer reports, and a call seen after stop is counted.
struct Shared {
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  std::atomic<int> calls{0};
  std::vector<float> last = std::vector<float>(4096 * 2);

  static void onData(void* u, float* out, const float* in, std::uint32_t n) {
    auto* s = static_cast<Shared*>(u);
    if (s->stopped.load()) s->late.fetch_add(1);
    s->calls.fetch_add(1);
    for (std::uint32_t i = 0; i < 2 * n; ++i) {
      if (out) out[i] = 0.25f;
      s->last[i] = in ? in[i] : 0.25f;
    }
  }
};

TEST(PulseDeviceRace, StopReturnsAfterTheLastCallback) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("race");
  auto ctx = pulse::Context::init(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  for (auto type : {pulse::DeviceType::Playback, pulse::DeviceType::Loopback}) {
    Shared sh;
    pulse::DeviceConfig cfg;
    cfg.type = type;
    cfg.id = pulse::DeviceID::fromName(sink.name);
    cfg.periodFrames = 128;
    cfg.dataCallback = &Shared::onData;
    cfg.user = &sh;
    auto dev = pulse::Device::init(**ctx, cfg);
    ASSERT_TRUE(dev) << dev.error().text;
    // A fresh null sink hands out its first block late: wait until data flows.
    ASSERT_TRUE((*dev)->start());
    for (int i = 0; i < 500 && sh.calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(sh.calls.load(), 0);
    (*dev)->stop();
    float sum = 0;
    int rounds = 0, before = sh.calls.load();
    for (int round = 0; round < 40; ++round) {
      ASSERT_TRUE((*dev)->start());
      const int at = sh.calls.load();
      for (int i = 0; i < 1000 && sh.calls.load() == at; ++i) std::this_thread::sleep_for(1ms);
      rounds += sh.calls.load() > at;
      (*dev)->stop();
      sh.stopped = true;
      for (float x : sh.last) sum += x;  // plain read: no callback may run now
      std::this_thread::sleep_for(5ms);
      sh.stopped = false;
    }
    EXPECT_EQ(sh.late.load(), 0);
    EXPECT_GT(rounds, 20) << "callbacks ran in too few rounds: " << sh.calls.load() - before;
    EXPECT_GE(sum, 0);
  }
}

}  // namespace
