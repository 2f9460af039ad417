// Measurement hooks without devices: the strips are fed and rendered by
// hand, as their audio threads would.
#include "engine/measure.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/align.h"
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

// Builds an interleaved stereo sine at 48 kHz with the same sample on both sides. `from` is the
// index of the first frame, so consecutive blocks continue one unbroken tone: block k of 960
// frames passes from = 960k and starts at sample 960k.
std::vector<float> tone(std::size_t frames, double freq, double amp, std::size_t from = 0) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[2 * i] = v[2 * i + 1] = static_cast<float>(
        amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(from + i) / 48000.0));
  }
  return v;
}

// A deviceless engine. Channels and buses are created with deviceId "none", and the tests drive
// them through feed and render by hand.
struct Mixer {
  std::unique_ptr<engine::Engine> e = engine::NewEngine(nullptr);
  // Dereferences AddChannel's result without a check, so every caller relies on the add
  // succeeding.
  std::int64_t channel(engine::ChannelConfig c = {}) {
    c.deviceId = "none";
    return *engine::AddChannel(*e, c);
  }
  // The bus is marked up by setting busUp by hand. The ASSERT in this void helper only ends the
  // helper, not the calling test.
  void bus(int index, bool up = true) {
    engine::BusConfig b;
    b.index = index;
    b.deviceId = "none";
    ASSERT_TRUE(engine::SetBus(*e, b));
    e->busUp[static_cast<std::size_t>(index)] = up;
  }
  // Uses .at, so an unknown id throws instead of reading a missing entry.
  engine::channel& ch(std::int64_t id) { return *e->channels.at(id); }
  engine::bus& b(int index) { return *e->buses[static_cast<std::size_t>(index)]; }
  // One block of the channel's source thread, one period of the bus's output.
  void feed(std::int64_t id, std::span<const float> in) {
    // Runs inside AudioThreadScope, the same scope ArmedHooksAllocateNothing wraps around the
    // calls whose allocations it counts.
    testsupport::AudioThreadScope audio;
    engine::feedChannel(*e, ch(id), in);
  }
  void render(int index, std::span<float> out) {
    testsupport::AudioThreadScope audio;
    engine::renderBus(*e, index, b(index), out);
  }
};

TEST(Measure, ErrorsAndAnswersForMissingStrips) {
  Mixer m;
  const auto id = m.channel();
  m.bus(0);
  // Maps success to "ok" so that errors and successes share one column of expected text.
  auto text = [](const base::Result<>& r) { return r ? std::string("ok") : r.error().text; };
  // Each call runs while the array is built, in table order, before any expectation is checked.
  // Missing bus loudness at free slot 3 and missing channel loudness answer "ok", while the
  // analyser at the same slot reports "not found".
  const struct {
    const char* name;
    base::Result<> got;
    std::string want;
  } cases[] = {
      {"channel analyser, no channel", engine::SetChannelRTA(*m.e, 99, true), "channel 99 not found"},
      {"bus analyser, index 16", engine::SetBusRTA(*m.e, 16, true), "bus 16 not found"},
      {"bus analyser, free slot", engine::SetBusRTA(*m.e, 3, true), "bus 3 not found"},
      {"calibration, no channel", engine::SetChannelRTACal(*m.e, 99, {}), "channel 99 not found"},
      {"feedback, no channel", engine::SetChannelFeedback(*m.e, 99, true, false), "channel 99 not found"},
      {"clear feedback, no channel", engine::ClearChannelFeedback(*m.e, 99), "channel 99 not found"},
      {"clear feedback never set", engine::ClearChannelFeedback(*m.e, id), "ok"},
      {"channel loudness, no channel", engine::SetChannelLoudness(*m.e, 99, true), "ok"},
      {"bus loudness, index 16", engine::SetBusLoudness(*m.e, 16, true), "bus 16 out of range"},
      {"bus loudness, free slot", engine::SetBusLoudness(*m.e, 3, true), "ok"},
      {"noise, index -1", engine::SetBusNoise(*m.e, -1, true, -20), "bus -1 not found"},
      {"31 bands, free slot", engine::SetBusEQ31(*m.e, 5, {}), "bus 5 not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.got), c.want) << c.name;
  // No bus 20 exists, and channel `id` never had its analyser switched on. Both lookups answer
  // nullopt rather than an error.
  EXPECT_EQ(engine::RTALevels(*m.e, "bus", 20, false), std::nullopt);
  EXPECT_EQ(engine::RTALevels(*m.e, "ch", id, false), std::nullopt);  // never switched on
  EXPECT_EQ(engine::ChannelFeedbackNotches(*m.e, id), std::nullopt);
  // A channel whose suppressor was never touched reports on, fixed and notches all false.
  const auto st = engine::ChannelFeedbackState(*m.e, id);
  EXPECT_FALSE(st.on || st.fixed || st.notches);
}

// A wish made before its bus exists reaches the bus at the next reading and
// outlives the bus; off and on again continues the measurement.
TEST(Measure, LoudnessWishesAndContinuity) {
  Mixer m;
  ASSERT_TRUE(engine::SetBusLoudness(*m.e, 3, true));
  EXPECT_TRUE(engine::LoudnessLevels(*m.e).empty());
  m.bus(3);
  // Creating the bus does not yet apply the earlier wish; the next LoudnessLevels call does, as
  // the following two checks show.
  EXPECT_FALSE(m.b(3).loudOn.load());
  EXPECT_TRUE(engine::LoudnessLevels(*m.e).contains("bus:3"));
  EXPECT_TRUE(m.b(3).loudOn.load());

  const auto id = m.channel();
  ASSERT_TRUE(engine::SetChannelLoudness(*m.e, id, true));
  const std::string key = "ch:" + std::to_string(id);
  // 50 blocks of 960 frames make 48000 frames, which is 1 s at 48 kHz, so Seconds is near 1.
  for (int k = 0; k < 50; ++k) m.feed(id, tone(960, 1000, 0.1, 960u * k));
  const double sec = engine::LoudnessLevels(*m.e).at(key).Seconds;
  EXPECT_NEAR(sec, 1.0, 0.03);
  ASSERT_TRUE(engine::SetChannelLoudness(*m.e, id, false));
  EXPECT_FALSE(engine::LoudnessLevels(*m.e).contains(key));
  // Switching off and on again keeps the meter: another 50 blocks bring the total to about 2 s,
  // not 1 s.
  ASSERT_TRUE(engine::SetChannelLoudness(*m.e, id, true));
  for (int k = 0; k < 50; ++k) m.feed(id, tone(960, 1000, 0.1, 960u * k));
  EXPECT_NEAR(engine::LoudnessLevels(*m.e).at(key).Seconds, 2.0, 0.03);
  engine::ResetLoudness(*m.e, "ch", id);
  EXPECT_EQ(engine::LoudnessLevels(*m.e).at(key).Seconds, 0);

  // Removing the bus and creating it again still finds the wish, so the wish outlives the bus.
  engine::RemoveBus(*m.e, 3);
  m.bus(3);
  EXPECT_TRUE(engine::LoudnessLevels(*m.e).contains("bus:3"));
}

// A channel's loudness meter reads the post-fader, post-pan signal once:
// what the bus it feeds reads, the input's loudness plus the fader.
TEST(Measure, ChannelLoudnessCountsTheFaderOnce) {
  constexpr std::size_t kBlock = 480;
  // 200 blocks of 480 frames make 96000 frames, which is 2 s at 48 kHz.
  constexpr int kBlocks = 200;  // 2 s
  const double amp = std::pow(10.0, -23 / 20.0);
  const auto input = tone(kBlock * kBlocks, 1000, amp);
  // The reference loudness is measured by libebur128 in integrated mode on the raw input, with no
  // fader and no pan. The expectations are this value plus the fader in dB.
  ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I);
  ebur128_add_frames_float(st, input.data(), input.size() / 2);
  double in = 0;
  ebur128_loudness_global(st, &in);
  ebur128_destroy(&st);

  for (const double fader : {0.0, -10.0, -20.0}) {
    SCOPED_TRACE(fader);
    Mixer m;
    m.bus(0);
    engine::ChannelConfig c;
    c.faderEnabled = true;
    c.faderDB = fader;
    c.busAssignments = {0};
    const auto id = m.channel(c);
    ASSERT_TRUE(engine::SetChannelLoudness(*m.e, id, true));
    ASSERT_TRUE(engine::SetBusLoudness(*m.e, 0, true));
    std::vector<float> out(2 * kBlock);
    // Each block is fed to the channel and then one bus period of the same size is rendered,
    // pairing one source block with one output period.
    auto play = [&] {
      for (int k = 0; k < kBlocks; ++k) {
        m.feed(id, tone(kBlock, 1000, amp, kBlock * static_cast<std::size_t>(k)));
        m.render(0, out);
      }
    };
    play();  // the bus's ring fills first
    // Both meters restart after the first pass, so the second pass measures the bus only once its
    // ring is already filled, the same span as the channel.
    engine::ResetLoudness(*m.e, "ch", id);
    engine::ResetLoudness(*m.e, "bus", 0);
    play();
    const auto levels = engine::LoudnessLevels(*m.e);
    EXPECT_NEAR(levels.at("ch:" + std::to_string(id)).Integrated, in + fader, 0.1);
    EXPECT_NEAR(levels.at("bus:0").Integrated, in + fader, 0.1);
  }
}

// The analyser, the loudness meter and the meter of a muted channel keep
// measuring. The calibration is subtracted and floored at -90.
TEST(Measure, MutedChannelKeepsItsArmedTapsAndCalibration) {
  Mixer m;
  engine::ChannelConfig c;
  c.mute = true;
  c.busAssignments = {0};
  const auto muted = m.channel(c);
  m.bus(0);
  ASSERT_TRUE(engine::SetChannelRTA(*m.e, muted, true));
  ASSERT_TRUE(engine::SetChannelLoudness(*m.e, muted, true));
  m.feed(muted, tone(8192, 1000, 0.5));
  const auto raw = *engine::RTALevels(*m.e, "ch", muted, true);
  // Band index 17 is the 1 kHz band.
  EXPECT_GT(raw[17], -10);  // the 1 kHz band
  EXPECT_GT(engine::LoudnessLevels(*m.e).at("ch:" + std::to_string(muted)).Seconds, 0);
  // A sine of amplitude 0.5 has RMS 0.5/√2, about -9.03 dB. The meter reads this although the
  // channel is muted.
  EXPECT_NEAR(m.ch(muted).level.load(), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);  // the meter reads it
  // The bus ring stays empty: mute keeps the signal away from buses but not away from the taps.
  EXPECT_EQ(m.ch(muted).rings[0].load()->fill(), 0);  // the bus hears nothing

  ASSERT_TRUE(engine::SetChannelRTACal(*m.e, muted, std::vector<double>(31, 10.0)));
  const auto cal = *engine::RTALevels(*m.e, "ch", muted, true);
  // Each band is raw minus 10, floored at -90. For example, a raw band at -85 would read -95 and
  // so shows -90.
  for (std::size_t b = 0; b < raw.size(); ++b) EXPECT_DOUBLE_EQ(cal[b], std::max(-90.0, raw[b] - 10)) << b;
  // A calibration of 30 values is accepted, yet the levels read back exactly the uncalibrated raw
  // values.
  ASSERT_TRUE(engine::SetChannelRTACal(*m.e, muted, std::vector<double>(30, 10.0)));
  EXPECT_EQ(*engine::RTALevels(*m.e, "ch", muted, true), raw);

  // Switched off, the analyser is kept but no longer fed.
  ASSERT_TRUE(engine::SetChannelRTA(*m.e, muted, false));
  // Silence fed after switching off leaves the last levels unchanged, so the off analyser is
  // neither fed nor cleared.
  m.feed(muted, std::vector<float>(2 * 8192, 0.0f));
  EXPECT_EQ(*engine::RTALevels(*m.e, "ch", muted, true), raw);
}

TEST(Measure, FeedbackSuppressorSwitchesAndDetection) {
  Mixer m;
  const auto off = m.channel(), on = m.channel();
  // Arguments are on = false and fixed = true. The state reports fixed without the suppressor
  // being on.
  ASSERT_TRUE(engine::SetChannelFeedback(*m.e, off, false, true));
  const auto st = engine::ChannelFeedbackState(*m.e, off);
  EXPECT_FALSE(st.on);
  EXPECT_TRUE(st.fixed);
  ASSERT_TRUE(engine::SetChannelFeedback(*m.e, on, true, false));
  // A sustained 2 kHz whistle on both channels: only the one switched on is
  // analysed and gets a notch.
  std::vector<std::int64_t> changed;
  // Up to 60 blocks of 1024 frames, about 1.28 s, are fed. The loop stops at the first detection
  // pass that changes any channel.
  for (int k = 0; k < 60 && changed.empty(); ++k) {
    for (auto id : {off, on}) m.feed(id, tone(1024, 2000, 0.5, 1024u * k));
    changed = engine::DetectFeedbackAll(*m.e);
  }
  // Only the switched-on channel changes, although both received the same whistle.
  ASSERT_EQ(changed, std::vector<std::int64_t>{on});
  const auto notches = engine::ChannelFeedbackNotches(*m.e, on);
  ASSERT_TRUE(notches);
  EXPECT_NEAR(notches->front().Freq, 2000, 30);
  EXPECT_EQ(engine::ChannelFeedbackNotches(*m.e, off), std::nullopt);
  ASSERT_TRUE(engine::ClearChannelFeedback(*m.e, on));
  EXPECT_EQ(engine::ChannelFeedbackNotches(*m.e, on), std::nullopt);
}

// What replaces a bus's mix: test noise at its level (at most -6 dB; a level
// that is not finite is dropped), a chirp over the noise, silence after it.
TEST(Measure, NoiseChirpAndThirtyOneBands) {
  Mixer m;
  m.bus(0);
  auto& b = m.b(0);
  // -20 dB is stored as the linear factor 0.1 even while noise is off, and no generator exists
  // yet.
  ASSERT_TRUE(engine::SetBusNoise(*m.e, 0, false, -20));
  EXPECT_NEAR(b.noiseLvl.load(), 0.1, 1e-12);  // stored while off
  EXPECT_EQ(b.noise.get(), nullptr);
  // +3 dB is capped at -6 dB, which is about 0.501 linear. The NaN in the next call leaves that
  // value in place.
  ASSERT_TRUE(engine::SetBusNoise(*m.e, 0, true, 3));
  EXPECT_NEAR(b.noiseLvl.load(), std::pow(10, -6 / 20.0), 1e-12);
  ASSERT_TRUE(engine::SetBusNoise(*m.e, 0, true, std::nan("")));
  EXPECT_NEAR(b.noiseLvl.load(), std::pow(10, -6 / 20.0), 1e-12);
  ASSERT_TRUE(engine::SetBusNoise(*m.e, 0, true, -20));
  // 4800 frames, 0.1 s. The peak check needs noise that is present but below 0.5.
  std::vector<float> out(2 * 4800);
  m.render(0, out);
  double peak = 0;
  for (float v : out) peak = std::max(peak, double(std::abs(v)));
  EXPECT_GT(peak, 0.01);
  EXPECT_LT(peak, 0.5);

  engine::chirpPlayer chirp(std::vector<float>(3000, 0.25f), 48000);
  b.alignChirp.lend(&chirp);
  m.render(0, out);
  // The chirp's first sample appears on the left of frame 0, and its last, sample 2999, on the
  // right of frame 2999. Frame 3000 onward is zero even though noise is still on.
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[2 * 2999 + 1], 0.25f);
  EXPECT_EQ(out[2 * 3000], 0.0f);  // after the chirp: silence, not noise
  EXPECT_EQ(out.back(), 0.0f);
  // Detached before the local chirp leaves scope.
  b.alignChirp.lend(nullptr);

  ASSERT_TRUE(engine::SetBusEQ31(*m.e, 0, std::vector<double>(31, -3.0)));
  // Setting 31 bands switches the bus EQ to mode 4 and enables it, in the configuration and in the
  // live EQ.
  EXPECT_EQ(b.cfg.eqMode, 4);
  EXPECT_TRUE(b.cfg.eqEnabled);
  EXPECT_TRUE(b.eqOn.load());
  EXPECT_EQ(b.eq.mode(), 4);
}

// Every hook armed: strips and renders allocate nothing.
TEST(Measure, ArmedHooksAllocateNothing) {
  Mixer m;
  m.bus(0);
  engine::ChannelConfig c;
  c.busAssignments = {0};
  const auto id = m.channel(c);
  ASSERT_TRUE(engine::SetChannelRTA(*m.e, id, true));
  ASSERT_TRUE(engine::SetChannelLoudness(*m.e, id, true));
  ASSERT_TRUE(engine::SetChannelFeedback(*m.e, id, true, false));
  ASSERT_TRUE(engine::SetBusRTA(*m.e, 0, true));
  ASSERT_TRUE(engine::SetBusLoudness(*m.e, 0, true));
  ASSERT_TRUE(engine::SetBusNoise(*m.e, 0, true, -30));
  // A recorder with room for 48000 frames.
  engine::alignRecorder rec(48000, 48000);
  m.ch(id).alignTap.lend(&rec);
  engine::chirpPlayer chirp(std::vector<float>(4800, 0.1f), 48000);
  m.b(0).alignChirp.lend(&chirp);
  std::vector<float> out(2 * 480);
  const auto in = tone(48000, 440, 0.3);
  testsupport::resetAudioAllocs();
  {
    testsupport::AudioThreadScope audio;
    for (std::size_t k = 0; k < 100; ++k) {
      // 100 blocks of 480 frames use up the 48000-frame input exactly. Each block feeds the
      // channel and renders one bus period.
      engine::feedChannel(*m.e, m.ch(id), std::span(in).subspan(2 * 480 * k, 2 * 480));
      engine::renderBus(*m.e, 0, m.b(0), out);
    }
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  // The recorder received every frame fed, 48000 in total.
  EXPECT_EQ(rec.pos.load(), 48000);
  // Both hooks are detached before rec and chirp go out of scope.
  m.ch(id).alignTap.lend(nullptr);
  m.b(0).alignChirp.lend(nullptr);
}

}  // namespace
