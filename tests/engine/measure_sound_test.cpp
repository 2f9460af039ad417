// Measurement hooks on the private sound server: what the engine's analyser
// and loudness meter read from sound that really went through it, against
// numpy and libebur128 on a recording of the same sound.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <numbers>
#include <span>
#include <thread>
#include <vector>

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

// Where a recording of a sum of sines at `freqs` (Hz, 48 kHz) breaks: the
// samples the sines' recurrence does not predict from the four before. Such
// a sum, whatever its levels and phases, follows a linear recurrence of
// order twice the number of sines, a float32 recording within its rounding
// (under 1e-6 here); a gap, a jump or a repeated piece leaves a residue of
// the order of the sound, unless it moved every sine by whole periods and
// so did not change the sound at all.
std::vector<std::size_t> breaksOf(std::span<const float> x, std::initializer_list<double> freqs) {
  std::vector<double> c{1};
  for (const double f : freqs) {
    const double k = -2 * std::cos(2 * std::numbers::pi * f / 48000);
    std::vector<double> next(c.size() + 2, 0.0);
    for (std::size_t i = 0; i < c.size(); ++i) {
      next[i] += c[i];
      next[i + 1] += k * c[i];
      next[i + 2] += c[i];
    }
    c = std::move(next);
  }
  std::vector<std::size_t> at;
  for (std::size_t n = c.size() - 1; n < x.size(); ++n) {
    double residue = 0;
    for (std::size_t i = 0; i < c.size(); ++i) residue += c[i] * x[n - i];
    if (std::abs(residue) > 1e-3) at.push_back(n);
  }
  return at;
}

// The analyser sits before the fader and keeps running while the channel is
// muted: its bands equal those of the captured sound.
TEST_F(MeasureSound, AnalyserBandsOfACapturedToneMatchNumpy) {
  engine::ChannelConfig c;
  c.mute = true;
  c.faderEnabled = true;
  c.faderDB = -20;
  const auto id = loopChannel(c);
  ASSERT_TRUE(engine::SetChannelRTA(*e, id, true));
  auto sound = testsupport::sine(1000, 0.3, 12);
  const auto low = testsupport::sine(250, 0.1, 12);
  for (std::size_t i = 0; i < sound.size(); ++i) sound[i] += low[i];
  testsupport::Player play(src->name, sound);
  // A fresh null sink may sleep up to 2 s before serving new streams.
  for (int i = 0; i < 100 && (*engine::RTALevels(*e, "ch", id, true))[17] < -60; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(200ms);
  const auto got = *engine::RTALevels(*e, "ch", id, true);
  // The reference is numpy's analysis of a recording of the same sound.
  // A recorder a busy host serves late breaks its recording now and then
  // (seen: bands around the tones at -44 to -49 dB where the analyser read
  // -90), so the newest stretch of the analyser's length without a break
  // in a longer recording judges.
  const auto rec = testsupport::record(src->name + ".monitor", 1.5);
  std::vector<float> l(rec.size() / 2), r(rec.size() / 2), mono(rec.size() / 2);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = rec[2 * i];
    r[i] = rec[2 * i + 1];
    mono[i] = (l[i] + r[i]) * 0.5f;
  }
  constexpr std::size_t kWindow = 4096;
  const auto breaks = breaksOf(mono, {1000, 250});
  // The window ends where the newest break inside it begins, until none is
  // inside (the residues of its first four samples look before it).
  std::size_t end = mono.size();
  for (;;) {
    ASSERT_GE(end, kWindow) << "no " << kWindow << " frames without a break in the " << mono.size()
                            << " recorded: " << breaks.size() << " samples break the sines";
    const auto after = std::ranges::lower_bound(breaks, end);
    if (after == breaks.begin() || *std::prev(after) < end - kWindow + 4) break;
    end = *std::prev(after);
  }
  const std::span<const float> ls(l.data() + end - kWindow, kWindow), rs(r.data() + end - kWindow, kWindow);
  const auto want = dsp::testref::rtaBands(ls, rs, 48000);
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
