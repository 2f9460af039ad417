// Measurement hooks on the private sound server: what the engine's analyser
// and loudness meter read from sound that really went through it, against
// numpy and libebur128 on a recording of the same sound.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "dsp/band_freqs.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/bus_tap.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/measure.h"
#include "numpy_ref.h"
#include "support/alloc_counter.h"
#include "server_engine.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;

using testsupport::idOf;

// Records what a listener tap receives into a buffer made beforehand.
struct RecordingTap : engine::BusTap {
  explicit RecordingTap(std::size_t samples) : buf(samples) {}
  void Push(std::span<const float> s) noexcept override {
    const std::size_t at = n.load(std::memory_order_relaxed);
    const std::size_t k = std::min(s.size(), buf.size() - at);
    std::copy_n(s.begin(), k, buf.begin() + static_cast<std::ptrdiff_t>(at));
    n.store(at + k, std::memory_order_release);
  }
  std::vector<float> buf;
  std::atomic<std::size_t> n{0};
};

struct MeasureSound : testsupport::ServerEngine {
  void SetUp() override {
    ServerEngine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    src = std::make_unique<testsupport::NullSink>("msrc");
    dst = std::make_unique<testsupport::NullSink>("mdst");
  }
  std::int64_t loopChannel(engine::ChannelConfig c) {
    c.deviceId = idOf(src->name);
    c.isLoopback = true;
    return *engine::AddChannel(*e, c);
  }
  // A fresh null sink may sleep up to 2 s before serving new streams.
  bool flowing(std::int64_t id) {
    auto& ch = *e->channels.at(id);
    for (int i = 0; i < 100; ++i) {
      auto* ring = ch.rings[0].load();
      if (ring && ring->primes.load() > 0 && ch.level.load() > -120) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::unique_ptr<testsupport::NullSink> src, dst;
};

// The analyser sits before the fader and keeps running while the channel is
// muted: its bands equal those of the captured sound.
TEST_F(MeasureSound, AnalyserBandsOfACapturedToneMatchNumpy) {
  engine::ChannelConfig c;
  c.mute = true;
  c.faderEnabled = true;
  c.faderDB = -20;
  const auto id = loopChannel(c);
  ASSERT_TRUE(engine::SetChannelRTA(*e, id, true));
  auto sound = testsupport::sine(1000, 0.3, 8);
  const auto low = testsupport::sine(250, 0.1, 8);
  for (std::size_t i = 0; i < sound.size(); ++i) sound[i] += low[i];
  testsupport::Player play(src->name, sound);
  // A fresh null sink may sleep up to 2 s before serving new streams.
  for (int i = 0; i < 100 && (*engine::RTALevels(*e, "ch", id, true))[17] < -60; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(200ms);
  const auto got = *engine::RTALevels(*e, "ch", id, true);
  const auto rec = testsupport::record(src->name + ".monitor", 0.3);
  ASSERT_GE(rec.size(), 2u * 4096);
  std::vector<float> l(rec.size() / 2), r(rec.size() / 2);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = rec[2 * i];
    r[i] = rec[2 * i + 1];
  }
  const auto want = dsp::testref::rtaBands(l, r, 48000);
  ASSERT_EQ(want.size(), got.size());
  // The two tones' bands exactly; leakage around them depends on where the
  // window falls, so the rest only roughly.
  EXPECT_NEAR(got[11], want[11], 0.2);  // 250 Hz
  EXPECT_NEAR(got[17], want[17], 0.2);  // 1 kHz
  EXPECT_GT(got[17], -15);
  for (std::size_t b = 0; b < got.size(); ++b) {
    if (want[b] > -50) {
      EXPECT_NEAR(got[b], want[b], 3) << dsp::kBandFreqs31[b];
    }
  }
}

// A bus meters an EBU -23 LUFS tone as libebur128 measures the bus's output
// (recorded through the bus's listener tap, so a busy host's dropouts on the
// way to the device do not count), while every other hook is armed and
// nothing allocates on the audio threads.
TEST_F(MeasureSound, BusLoudnessMatchesLibebur128WithEveryHookArmed) {
  auto phones = std::make_unique<testsupport::NullSink>("mphones");
  engine::BusConfig b;
  b.deviceId = idOf(dst->name);
  ASSERT_TRUE(engine::SetBus(*e, b));
  engine::ChannelConfig c;
  c.busAssignments = {0};
  const auto id = loopChannel(c);
  engine::CueConfig cue;
  cue.deviceId = idOf(phones->name);
  ASSERT_TRUE(engine::SetCue(*e, cue));
  engine::SetChannelPFL(*e, id, true);
  ASSERT_TRUE(engine::SetChannelRTA(*e, id, true));
  ASSERT_TRUE(engine::SetChannelLoudness(*e, id, true));
  ASSERT_TRUE(engine::SetChannelFeedback(*e, id, true, false));
  ASSERT_TRUE(engine::SetBusRTA(*e, 0, true));
  ASSERT_TRUE(engine::SetBusLoudness(*e, 0, true));
  testsupport::Player play(src->name, testsupport::sine(1000, std::pow(10, -23 / 20.0), 20));
  ASSERT_TRUE(flowing(id));
  std::this_thread::sleep_for(500ms);
  auto tap = std::make_shared<RecordingTap>(2 * 48000 * 4);
  testsupport::resetAudioAllocs();
  engine::SetBusTap(*e, 0, tap);
  engine::ResetLoudness(*e, "bus", 0);
  for (int i = 0; i < 200 && tap->n.load() < tap->buf.size(); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  const auto reading = engine::LoudnessLevels(*e).at("bus:0");
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  ASSERT_EQ(tap->n.load(), tap->buf.size());
  const std::vector<float>& rec = tap->buf;

  ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I);
  ebur128_add_frames_float(st, rec.data(), rec.size() / 2);
  double ref = 0;
  ebur128_loudness_global(st, &ref);
  ebur128_destroy(&st);
  // The tone passed at unity: its typical level, which a dropout of the
  // player on a busy host does not move (such a dropout does lower the
  // loudness of the recording, for both meters alike).
  const double amp = std::pow(10, -23 / 20.0);
  EXPECT_NEAR(20 * std::log10(testsupport::typicalRms(rec, 0, rec.size(), 2 * 48)), 20 * std::log10(amp / std::sqrt(2)),
              0.1);
  EXPECT_NEAR(reading.Integrated, ref, 0.1);
  EXPECT_GT(engine::CueLevel(*e), -40);
}

}  // namespace
