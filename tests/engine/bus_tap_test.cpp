// The listener tap of a bus: which holder a bus keeps, what the tap receives
// from the render, and the conversion to 48 kHz from another rate against
// libsoxr's conversion of the same sound.
#include "engine/bus_tap.h"

#include "resample_soxr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/strip.h"
#include "support/alloc_counter.h"
#include "support/audio_thread_scope.h"

namespace {

// Keeps everything it receives (preallocated; the test stays within it).
struct KeepingTap : engine::BusTap {
  KeepingTap() { got.reserve(1 << 20); }
  void Push(std::span<const float> s) noexcept override {
    if (got.size() + s.size() <= got.capacity()) got.insert(got.end(), s.begin(), s.end());
    ++blocks;
  }
  std::vector<float> got;
  int blocks = 0;
};

TEST(BusTap, WhichHolderTheBusKeeps) {
  auto e = engine::NewEngine(nullptr);
  engine::BusConfig b;
  b.index = 2;
  b.deviceId = "none";
  ASSERT_TRUE(engine::SetBus(*e, b));
  auto& bus = *e->buses[2];
  auto t1 = std::make_shared<KeepingTap>(), t2 = std::make_shared<KeepingTap>();

  for (std::int64_t index : {-1, 16, 3}) engine::SetBusTap(*e, index, t1);  // nothing, no report
  EXPECT_EQ(t1.use_count(), 1);
  engine::SetBusTap(*e, 2, t1);
  const auto* first = bus.web.load();
  ASSERT_NE(first, nullptr);
  engine::SetBusTap(*e, 2, t1);  // the same tap keeps its holder
  EXPECT_EQ(bus.web.load(), first);
  engine::SetBusTap(*e, 2, t2);
  EXPECT_NE(bus.web.load(), nullptr);
  EXPECT_EQ(bus.web.load()->tap(), t2.get());
  engine::SetBusTap(*e, 2, nullptr);
  EXPECT_EQ(bus.web.load(), nullptr);
  EXPECT_EQ(engine::BusConfigs(*e).size(), 1u);
  EXPECT_EQ(engine::BusConfigs(*e)[0].index, 2);
}

// At the engine's 48 kHz the tap receives exactly the block the device gets,
// silence from a muted bus, and nothing is allocated on the way.
TEST(BusTap, ReceivesExactlyTheRenderedBlock) {
  auto e = engine::NewEngine(nullptr);
  engine::BusConfig b;
  b.deviceId = "none";
  b.faderDB = -3;
  ASSERT_TRUE(engine::SetBus(*e, b));
  e->busUp[0] = true;
  engine::ChannelConfig c;
  c.deviceId = "none";
  c.busAssignments = {0};
  auto& ch = *e->channels.at(*engine::AddChannel(*e, c));
  auto tap = std::make_shared<KeepingTap>();
  engine::SetBusTap(*e, 0, tap);
  std::vector<float> in(2 * 480), out(2 * 480), sent;
  sent.reserve(2 * 480 * 10);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.4f * std::sin(0.01f * static_cast<float>(i));
  testsupport::resetAudioAllocs();
  {
    testsupport::AudioThreadScope audio;
    for (int k = 0; k < 20; ++k) {
      engine::feedChannel(*e, ch, in);
      engine::renderBus(*e, 0, *e->buses[0], out);
      if (k >= 10) sent.insert(sent.end(), out.begin(), out.end());
      if (k == 9) tap->got.clear();
    }
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  EXPECT_EQ(tap->got, sent);

  b.mute = true;
  ASSERT_TRUE(engine::SetBus(*e, b));
  tap->got.clear();
  {
    testsupport::AudioThreadScope audio;
    engine::renderBus(*e, 0, *e->buses[0], out);
  }
  EXPECT_EQ(tap->got, std::vector<float>(out.size(), 0.0f));
}

// A bus rendered at 44.1 kHz: blocks of 441 frames become 480 at 48 kHz.
// Against libsoxr's conversion of the same sound (aligned by the tap's own
// latency) the difference stays far below the signal.
TEST(BusTap, ConversionFrom44100AgainstLibsoxr) {
  const auto* api = soxrref::api();
  if (!api) GTEST_SKIP() << "libsoxr.so.0 not available";
  auto tap = std::make_shared<KeepingTap>();
  engine::tapHolder h(tap, 44100);
  const std::size_t frames = 44100 * 2;
  std::vector<float> in(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100;
    const double w = 2 * std::numbers::pi * t;
    const double v = 0.3 * std::sin(w * 440) + 0.2 * std::sin(w * 3100) + 0.1 * std::sin(w * 9700);
    in[2 * i] = static_cast<float>(v);
    in[2 * i + 1] = static_cast<float>(-v);
  }
  testsupport::resetAudioAllocs();
  {
    testsupport::AudioThreadScope audio;
    for (std::size_t at = 0; at < frames; at += 441) {
      const int before = tap->blocks;
      const auto n = tap->got.size();
      h.push(std::span(in).subspan(2 * at, 2 * 441), 44100);
      if (at > 441 * 4 && tap->blocks > before) {
        const auto outFrames = (tap->got.size() - n) / 2;
        EXPECT_NEAR(static_cast<double>(outFrames), 480, 1) << at;
      }
    }
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);

  // The tap's stated latency: 17 frames at the input rate (0.385 ms), a
  // fraction of a frame at 48 kHz. libsoxr compensates its own delay, so it
  // gets the same sound 17 frames later to line up sample for sample.
  constexpr std::size_t kLatency = 17;
  std::vector<float> late(2 * kLatency, 0.0f);
  late.insert(late.end(), in.begin(), in.end());
  soxrref::Resampler ref(*api, 44100, 48000, false);
  ASSERT_TRUE(ref.ok());
  std::vector<float> want(2 * (frames * 48000 / 44100 + 1024));
  std::size_t wrote = ref.process(late, want);
  wrote += ref.process({}, std::span(want).subspan(2 * wrote));
  want.resize(2 * wrote);

  // Any remaining lag (48 kHz frames) would be a latency other than stated.
  const auto& got = tap->got;
  const std::size_t span = 48000;
  int bestLag = -1;
  double bestErr = 1e300;
  for (int lag = 0; lag < 8; ++lag) {
    double err = 0;
    for (std::size_t i = 4800; i < 4800 + span; ++i) {
      const double d = got[2 * (i + static_cast<std::size_t>(lag))] - want[2 * i];
      err += d * d;
    }
    if (err < bestErr) {
      bestErr = err;
      bestLag = lag;
    }
  }
  double sig = 0;
  for (std::size_t i = 4800; i < 4800 + span; ++i) sig += double(want[2 * i]) * want[2 * i];
  const double snr = 10 * std::log10(sig / bestErr);
  std::printf("tap: SNR against libsoxr %.1f dB at lag %d\n", snr, bestLag);
  EXPECT_EQ(bestLag, 0);
  EXPECT_GT(snr, 90);  // measured 102 dB
}

}  // namespace
