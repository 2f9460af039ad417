#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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

// Devices sharing one connection are started and stopped from threads of
// their own at once, as the engine's buses and channels are: each stop waits
// for its callbacks to be over while the others' starts and stops talk to the
// same loops. None may wait for ever (a stop that never returns is a hang of
// the whole engine: the watchdog ends the program with a message instead).
TEST(PulseDeviceRace, DevicesOfOneConnectionStartAndStopFromTheirOwnThreads) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("threads");
  auto ctx = pulse::Context::init(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  constexpr int kDevices = 4, kRounds = 50;
  std::vector<Shared> shared(kDevices);
  std::vector<std::unique_ptr<pulse::Device>> devs;
  for (int i = 0; i < kDevices; ++i) {
    pulse::DeviceConfig cfg;
    cfg.type = i % 2 ? pulse::DeviceType::Loopback : pulse::DeviceType::Playback;
    cfg.id = pulse::DeviceID::fromName(sink.name);
    cfg.periodFrames = 128;
    cfg.dataCallback = &Shared::onData;
    cfg.user = &shared[i];
    auto dev = pulse::Device::init(**ctx, cfg);
    ASSERT_TRUE(dev) << dev.error().text;
    devs.push_back(std::move(*dev));
  }
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  std::atomic<int> failedStarts{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kDevices; ++i) {
    workers.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        if (!devs[i]->start()) failedStarts.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + (round + i) % 4));
        devs[i]->stop();
      }
      std::lock_guard lk(mu);
      ++finished;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, 30s, [&] { return finished == kDevices; })) {
      std::fprintf(stderr, "%d of %d threads still in start() or stop() after 30 s\n", kDevices - finished, kDevices);
      std::abort();
    }
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failedStarts.load(), 0);
}

}  // namespace
