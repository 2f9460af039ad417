#include "engine/strip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/piece_frames.h"
#include "support/alloc_counter.h"
#include "support/audio_thread_scope.h"

namespace {

using engine::ChannelConfig;

// A channel without source on an engine without devices; the test plays the
// source thread by calling feedChannel itself.
struct StripRig {
  std::unique_ptr<engine::Engine> e = engine::NewEngine(nullptr);
  engine::channel* ch = nullptr;

  explicit StripRig(ChannelConfig cfg) {
    cfg.deviceId = "none";
    auto id = engine::AddChannel(*e, cfg);
    ch = e->channels.at(*id).get();
  }
  void feed(const std::vector<float>& s) {
    testsupport::AudioThreadScope audio;
    engine::feedChannel(*e, *ch, s);
  }
  void busUp(int b, bool on = true) { e->busUp[static_cast<size_t>(b)] = on; }
  // The newest `frames` frames queued in a ring (the ring primes on them).
  static std::vector<float> take(engine::ringBuffer* r, std::int64_t frames) {
    std::vector<float> out(static_cast<size_t>(2 * frames), 0.0f);
    if (r) out.resize(static_cast<size_t>(2 * r->ReadAdd(out, 1.0f, 1.0f)));
    return out;
  }
  engine::ringBuffer* ring(int b) const { return ch->rings[static_cast<size_t>(b)].load(); }
};

std::vector<float> constant(std::size_t frames, float l, float r) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[2 * i] = l;
    v[2 * i + 1] = r;
  }
  return v;
}

std::vector<float> sineBlock(std::size_t frames, double amp, double freq, std::size_t from = 0) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto x = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq *
                                                     static_cast<double>(from + i) / 48000.0));
    v[2 * i] = x;
    v[2 * i + 1] = x;
  }
  return v;
}

double db(double x) { return 20 * std::log10(x); }

double rms(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return std::sqrt(s / static_cast<double>(v.size()));
}

// Level the bus ring and the cue ring receive for a constant input of 0.5,
// for the gain, fader, pan and send settings of each row; the expected
// factors are the formulas' own.
TEST(Strip, GainFaderPanSendAndPreFaderLevels) {
  const struct {
    const char* name;
    bool gainOn;
    double gainDB;
    bool faderOn;
    double faderDB;
    bool panOn;
    double pan;
    std::map<std::int64_t, double> sends;
    double wantL, wantR, wantCue;  // factors on the input
  } cases[] = {
      {"all off is unity", false, 12, false, -20, false, 0.7, {}, 1, 1, 1},
      {"+6 gain, -6 fader, centred pan", true, 6, true, -6, true, 0, {}, std::sqrt(0.5),
       std::sqrt(0.5), std::pow(10, 6.0 / 20)},
      {"hard left", false, 0, false, 0, true, -1, {}, 1, 0, 1},
      {"pan 2 is hard right, not an inverted left", false, 0, false, 0, true, 2, {}, 0, 1, 1},
      {"pan -3 is hard left", false, 0, false, 0, true, -3, {}, 1, 0, 1},
      {"send -6 dB", false, 0, false, 0, false, 0, {{2, -6}}, std::pow(10, -6.0 / 20),
       std::pow(10, -6.0 / 20), 1},
      {"send 0 is unity", false, 0, false, 0, false, 0, {{2, 0}}, 1, 1, 1},
      {"send -80 is limited to -60", false, 0, false, 0, false, 0, {{2, -80}}, 1e-3, 1e-3, 1},
      {"send +12 is limited to +6", false, 0, false, 0, false, 0, {{2, 12}},
       std::pow(10, 6.0 / 20), std::pow(10, 6.0 / 20), 1},
      {"send not a number is unity", false, 0, false, 0, false, 0, {{2, std::nan("")}}, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelConfig cfg;
    cfg.gainEnabled = c.gainOn;
    cfg.gainDB = c.gainDB;
    cfg.faderEnabled = c.faderOn;
    cfg.faderDB = c.faderDB;
    cfg.panEnabled = c.panOn;
    cfg.pan = c.pan;
    cfg.busSends = c.sends;
    cfg.busAssignments = {2};
    StripRig rig(cfg);
    rig.busUp(2);
    rig.e->cueUp = true;
    rig.ch->pfl = true;
    rig.feed(constant(1024, 0.5f, 0.5f));
    auto bus = StripRig::take(rig.ring(2), 768);
    auto cue = StripRig::take(rig.ch->cueRing.get(), 768);
    ASSERT_EQ(bus.size(), 2u * 768);
    ASSERT_EQ(cue.size(), 2u * 768);
    EXPECT_NEAR(bus[0], 0.5 * c.wantL, 1e-6);
    EXPECT_NEAR(bus[1], 0.5 * c.wantR, 1e-6);
    EXPECT_NEAR(cue[0], 0.5 * c.wantCue, 1e-6);
    EXPECT_NEAR(cue[1], 0.5 * c.wantCue, 1e-6);
  }
}

// Record numbers beyond 32 bits compare as their 64-bit values: they do not
// wrap into a valid mode or slope.
TEST(Strip, WideNumbersDoNotWrap) {
  ChannelConfig cfg;
  cfg.eqEnabled = true;
  cfg.eqMode = 4294967300LL;  // 4 once wrapped: 31 bands
  cfg.lowCut = true;
  cfg.lowCutSlope = 4294967296LL;  // 0 once wrapped: one section
  StripRig rig(cfg);
  EXPECT_NE(rig.ch->eq.mode(), 4);
  EXPECT_EQ(rig.ch->lowcut.sections(), 2);
}

// Which rings a block reaches, and whether the meter moves.
TEST(Strip, MuteListeningRunningBusesAndLoopGuard) {
  const struct {
    const char* name;
    bool mute, pfl, cueUp, busUp;
    std::uint32_t loopMask;
    bool wantBus, wantCue, wantMeter;
  } cases[] = {
      {"plain", false, false, false, true, 0, true, false, true},
      {"muted: metered, nothing sent", true, false, true, true, 0, false, false, true},
      {"muted, listening: cue only, metered", true, true, true, true, 0, false, true, true},
      {"listening while the cue is down does nothing", false, true, false, true, 0, true, false,
       true},
      {"listening and heard", false, true, true, true, 0, true, true, true},
      {"bus output not running", false, false, false, false, 0, false, false, true},
      {"loop guard bit set", false, false, false, true, 1u << 4, false, false, true},
      {"another bus's loop bit", false, false, false, true, 1u << 5, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelConfig cfg;
    cfg.mute = c.mute;
    cfg.busAssignments = {4};
    StripRig rig(cfg);
    rig.busUp(4, c.busUp);
    rig.e->cueUp = c.cueUp;
    rig.ch->pfl = c.pfl;
    rig.ch->loopMask = c.loopMask;
    rig.feed(constant(1024, 0.25f, 0.25f));
    EXPECT_EQ(rig.ring(4)->fill() > 0, c.wantBus);
    EXPECT_EQ(rig.ch->cueRing->fill() > 0, c.wantCue);
    EXPECT_EQ(rig.ch->level.load() > -120, c.wantMeter);
  }
}

// A channel muted by its own mute or by another channel's solo reads on its
// meter what it carries, alike whether it was heard before the mute (a mix
// soloed while it plays) or muted from its start (the same mix loaded from
// a preset); its meter falls when its sound stops, and no bus hears it.
TEST(Strip, AMutedChannelsMeterReadsWhatItCarries) {
  const double carried = 20 * std::log10(0.25);  // a constant 0.25 at unity
  const struct {
    const char* name;
    bool bySolo;       // muted by another channel's solo, else by its own mute
    bool mutedFirst;   // muted before its first block
  } cases[] = {
      {"another's solo, after it was heard", true, false},
      {"another's solo from the start", true, true},
      {"own mute, after it was heard", false, false},
      {"own mute from the start", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelConfig cfg;
    cfg.busAssignments = {0};
    StripRig rig(cfg);
    rig.busUp(0);
    const auto mute = [&] {
      if (c.bySolo) {
        ChannelConfig soloed;
        soloed.deviceId = "none";
        soloed.solo = true;
        ASSERT_TRUE(engine::AddChannel(*rig.e, soloed));
      } else {
        ChannelConfig own = rig.ch->cfg;
        own.mute = true;
        ASSERT_TRUE(engine::UpdateChannel(*rig.e, own));
      }
      ASSERT_TRUE(rig.ch->muted.load());
    };
    if (c.mutedFirst) mute();
    for (int k = 0; k < 10; ++k) rig.feed(constant(512, 0.25f, 0.25f));
    if (!c.mutedFirst) {
      mute();
      // What it read before the mute fades; what it carries after is read.
      for (int k = 0; k < 200; ++k) rig.feed(std::vector<float>(1024, 0.0f));
      for (int k = 0; k < 10; ++k) rig.feed(constant(512, 0.25f, 0.25f));
    }
    const auto queued = rig.ring(0)->fill();
    EXPECT_EQ(queued, c.mutedFirst ? 0 : 10 * 512);
    // A block exactly as loud as the meter reads releases it by one step
    // (0.265 dB): a steady signal reads within one step of its level.
    EXPECT_NEAR(rig.ch->level.load(), carried, 0.27);
    for (int k = 0; k < 100; ++k) rig.feed(std::vector<float>(1024, 0.0f));
    EXPECT_LT(rig.ch->level.load(), carried - 20) << "the meter stays where it was";
    EXPECT_EQ(rig.ring(0)->fill(), queued) << "a muted channel is heard";
  }
}

TEST(Strip, BlockShapes) {
  ChannelConfig cfg;
  cfg.busAssignments = {0};
  StripRig rig(cfg);
  rig.busUp(0);
  rig.feed({0.5f});  // one sample: ignored
  EXPECT_EQ(rig.ring(0)->fill(), 0);
  EXPECT_EQ(rig.ch->level.load(), -120);
  rig.feed({0.5f, 0.5f, 0.5f});  // odd: the whole frame only
  EXPECT_EQ(rig.ring(0)->fill(), 1);
  // Longer than the strip's working buffers: processed piece by piece.
  rig.feed(constant(engine::kPieceFrames * 2 + 100, 0.1f, 0.1f));
  EXPECT_EQ(rig.ring(0)->fill(), 1 + 2 * static_cast<std::int64_t>(engine::kPieceFrames) + 100);
  // Samples that are not finite are dropped to silence at the input.
  rig.feed({std::nanf(""), INFINITY});
  auto all = StripRig::take(rig.ring(0), rig.ring(0)->fill());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[all.size() - 2], 0.0f);
  EXPECT_EQ(all[all.size() - 1], 0.0f);
}

TEST(Strip, MeterRisesAtOnceAndFallsBy0265dBPerBlock) {
  ChannelConfig cfg;
  StripRig rig(cfg);
  // Blocks of whole cycles, so every block has the same RMS.
  for (int k = 0; k < 20; ++k) rig.feed(sineBlock(480, 1.0, 1000, 480 * k));
  // Equal blocks alternate between rise and one release step.
  EXPECT_NEAR(rig.ch->level.load(), db(std::sqrt(0.5)), 0.27);
  double prev = rig.ch->level.load();
  for (int k = 0; k < 5; ++k) {
    rig.feed(constant(512, 0, 0));
    EXPECT_NEAR(rig.ch->level.load() - prev, db(0.97), 1e-9);
    prev = rig.ch->level.load();
  }
  for (int k = 0; k < 600; ++k) rig.feed(constant(512, 0, 0));
  EXPECT_EQ(rig.ch->level.load(), -120);
}

// The butterworth magnitude one octave below the corner tells the slope; the
// corner itself follows the limits.
TEST(Strip, LowCutCornerAndSlope) {
  const struct {
    double hz;
    std::int64_t slope;
    int sections;
    double corner;
  } cases[] = {
      {10, 12, 1, 80}, {120, 18, 1, 120}, {120, 36, 2, 120}, {120, 24, 2, 120},
      {30000, 12, 1, 21600}, {std::nan(""), 12, 1, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    ChannelConfig cfg;
    cfg.lowCut = true;
    cfg.lowCutHz = c.hz;
    cfg.lowCutSlope = c.slope;
    cfg.busAssignments = {0};
    StripRig rig(cfg);
    rig.busUp(0);
    EXPECT_EQ(rig.ch->lowcut.sections(), c.sections);
    EXPECT_DOUBLE_EQ(rig.ch->lowcut.cornerHz(), c.corner);
    if (c.corner > 1000) continue;
    // Settle, then measure what reaches the bus for a sine at half the
    // corner, in blocks of whole cycles. Each section is of second order.
    std::vector<float> last;
    for (int k = 0; k < 10; ++k) {
      rig.feed(sineBlock(4800, 0.5, c.corner / 2, 4800 * k));
      last = StripRig::take(rig.ring(0), 4800);
    }
    ASSERT_EQ(last.size(), 2u * 4800);
    const double want = 1 / std::sqrt(1 + std::pow(2.0, 4 * c.sections));
    EXPECT_NEAR(db(rms(last)), db(0.5 * std::sqrt(0.5) * want), 0.1);
  }
}

// A fader move reaches the next block without touching the filters: the
// strip's output equals an untouched twin's output times the new gain,
// sample for sample, while the low cut and equaliser are mid-ring.
TEST(Strip, FaderUpdateKeepsFilterState) {
  ChannelConfig cfg;
  cfg.lowCut = true;
  cfg.lowCutHz = 200;
  cfg.eqMode = 3;
  cfg.eqEnabled = true;
  cfg.eqGains = std::vector<double>(11, 6.0);
  cfg.faderEnabled = true;
  cfg.busAssignments = {1};
  StripRig moved(cfg), still(cfg);
  moved.busUp(1);
  still.busUp(1);
  for (int k = 0; k < 4; ++k) {
    moved.feed(sineBlock(256, 0.3, 150, 256 * k));
    still.feed(sineBlock(256, 0.3, 150, 256 * k));
  }
  StripRig::take(moved.ring(1), 1024);
  StripRig::take(still.ring(1), 1024);
  cfg.id = moved.ch->cfg.id;
  cfg.faderDB = -6;
  cfg.deviceId = "none";
  ASSERT_TRUE(engine::UpdateChannel(*moved.e, cfg));
  // The fader glides to its new gain within 480 frames; after that the
  // output is the unmoved strip's times the gain, sample for sample.
  for (int k = 4; k < 6; ++k) {
    moved.feed(sineBlock(256, 0.3, 150, 256 * k));
    still.feed(sineBlock(256, 0.3, 150, 256 * k));
  }
  StripRig::take(moved.ring(1), 512);
  StripRig::take(still.ring(1), 512);
  moved.feed(sineBlock(256, 0.3, 150, 1536));
  still.feed(sineBlock(256, 0.3, 150, 1536));
  auto a = StripRig::take(moved.ring(1), 256);
  auto b = StripRig::take(still.ring(1), 256);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  const auto g = static_cast<float>(std::pow(10.0, -6.0 / 20));
  for (size_t i = 0; i < a.size(); ++i) ASSERT_FLOAT_EQ(a[i], b[i] * g) << i;
}

TEST(Strip, NoAllocationAfterConstruction) {
  ChannelConfig cfg;
  cfg.lowCut = true;
  cfg.eqMode = 4;
  cfg.eqEnabled = true;
  cfg.eqGains = std::vector<double>(31, 3.0);
  cfg.busAssignments = {0, 1, 2};
  cfg.busSends = {{1, -3}};
  StripRig rig(cfg);
  for (int b = 0; b < 3; ++b) rig.busUp(b);
  rig.e->cueUp = true;
  rig.ch->pfl = true;
  const auto small = sineBlock(64, 0.5, 440);
  const auto big = sineBlock(3 * engine::kPieceFrames, 0.5, 440);
  testsupport::resetAudioAllocs();
  {
    testsupport::AudioThreadScope audio;
    rig.feed(small);
    rig.feed(big);
    rig.feed(small);
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

}  // namespace
