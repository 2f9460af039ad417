#include "engine/bus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/eq.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/measure.h"
#include "engine/piece_frames.h"
#include "engine/render.h"
#include "engine/strip.h"
#include "support/alloc_counter.h"
#include "support/audio_thread_scope.h"

namespace {

using engine::BusConfig;
using engine::ChannelConfig;

// A bus without device (its output is not running) and channels without
// source; the test plays both audio threads.
struct BusRig {
  std::unique_ptr<engine::Engine> e = engine::NewEngine(nullptr);

  engine::bus& addBus(BusConfig cfg) {
    cfg.deviceId = "none";
    EXPECT_TRUE(engine::SetBus(*e, cfg));
    // The output would be running: let the strips feed the rings.
    e->busUp[static_cast<size_t>(cfg.index)] = true;
    return *e->buses[static_cast<size_t>(cfg.index)];
  }
  engine::channel& addChannel(std::vector<std::int64_t> buses) {
    ChannelConfig c;
    c.deviceId = "none";
    c.busAssignments = std::move(buses);
    return *e->channels.at(*engine::AddChannel(*e, c));
  }
  void feed(engine::channel& ch, std::size_t frames, float l, float r) {
    std::vector<float> v(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      v[2 * i] = l;
      v[2 * i + 1] = r;
    }
    testsupport::AudioThreadScope audio;
    engine::feedChannel(*e, ch, v);
  }
  std::vector<float> render(engine::bus& b, std::size_t frames) {
    std::vector<float> out(2 * frames, 9.0f);
    testsupport::AudioThreadScope audio;
    engine::renderBus(*e, b.index, b, out);
    return out;
  }
};

TEST(Bus, MixesEveryAssignedChannelAtUnityThroughTheFader) {
  BusRig rig;
  BusConfig cfg;
  cfg.index = 2;
  cfg.faderDB = -6;
  auto& b = rig.addBus(cfg);
  auto& c1 = rig.addChannel({2});
  auto& c2 = rig.addChannel({2, 3});
  auto& c3 = rig.addChannel({3});
  rig.feed(c1, 1024, 0.1f, 0.2f);
  rig.feed(c2, 1024, 0.05f, -0.1f);
  rig.feed(c3, 1024, 0.5f, 0.5f);
  auto out = rig.render(b, 512);
  const double g = std::pow(10, -6.0 / 20);
  EXPECT_NEAR(out[0], 0.15 * g, 1e-6);
  EXPECT_NEAR(out[1], 0.1 * g, 1e-6);
  EXPECT_NEAR(out[1022], 0.15 * g, 1e-6);
  EXPECT_NEAR(b.level.load(), engine::linTodB(std::sqrt((0.15 * 0.15 + 0.1 * 0.1) / 2) * g), 1e-3);
}

TEST(Bus, MutedBusConsumesItsRingsAndIsSilent) {
  BusRig rig;
  BusConfig cfg;
  cfg.index = 0;
  cfg.mute = true;
  auto& b = rig.addBus(cfg);
  auto& ch = rig.addChannel({0});
  rig.feed(ch, 2048, 0.5f, 0.5f);
  auto out = rig.render(b, 512);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(b.level.load(), -120);
  EXPECT_EQ(ch.rings[0].load()->fill(), 768 - 512);
  // Unmuted, the channel's current audio is heard at once.
  cfg.mute = false;
  cfg.deviceId = "none";
  ASSERT_TRUE(engine::SetBus(*rig.e, cfg));
  rig.feed(ch, 512, 0.25f, 0.25f);
  out = rig.render(b, 512);
  EXPECT_NEAR(out[0], 0.5f, 1e-6);
  EXPECT_NEAR(out[2 * 511], 0.25f, 1e-6);
}

// With the limiter bypassed the device gets the clip; samples that are not
// finite become silence; the meter measures the clipped block.
TEST(Bus, ClipsAndZeroesNonFiniteSamples) {
  BusRig rig;
  BusConfig cfg;
  cfg.index = 1;
  cfg.limiterOff = true;
  auto& b = rig.addBus(cfg);
  auto& ch = rig.addChannel({1});
  rig.feed(ch, 768, 1.5f, -1.5f);
  auto out = rig.render(b, 256);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -1.0f);
  EXPECT_EQ(b.gainRed.load(), 0);
  EXPECT_NEAR(b.level.load(), 0, 1e-9);
  // A non-finite mix (as a plug-in might leave) never reaches the device.
  auto& other = rig.addChannel({1});
  std::vector<float> bad(2 * 768, 0.25f);
  bad[0] = NAN;
  bad[1] = INFINITY;
  bad[2] = -INFINITY;
  other.rings[1].load()->Write(bad);
  out = rig.render(b, 512);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], -1.0f);  // -1.5 from the first channel's ring + 0.25, clipped
  for (float v : out) ASSERT_TRUE(std::isfinite(v) && v >= -1 && v <= 1);
  // With the limiter on, the same peak is reduced and reported.
  cfg.limiterOff = false;
  cfg.deviceId = "none";
  ASSERT_TRUE(engine::SetBus(*rig.e, cfg));
  for (int k = 0; k < 20; ++k) {
    rig.feed(ch, 256, 1.5f, 1.5f);
    rig.render(b, 256);
  }
  EXPECT_GT(b.gainRed.load(), 3.0);
}

TEST(Bus, RecordLimits) {
  const struct {
    double delayMS;
    std::int64_t delayTarget;
    std::int64_t slope, wantSlope;
    double freq, wantFreq;
  } cases[] = {
      {2500, 95999, 36, 24, 0, 100},
      {-5, 0, 12, 12, 250, 250},
      {10, 480, 48, 48, -1, 100},
  };
  for (const auto& c : cases) {
    BusRig rig;
    BusConfig cfg;
    cfg.index = 4;
    cfg.delayMS = c.delayMS;
    cfg.xoverMode = "hp";
    cfg.xoverSlope = c.slope;
    cfg.xoverFreq = c.freq;
    auto& b = rig.addBus(cfg);
    EXPECT_EQ(b.delay.target(), c.delayTarget);
    EXPECT_EQ(b.xover.slope(), c.wantSlope);
    EXPECT_DOUBLE_EQ(b.xover.freq(), c.wantFreq);
  }
}

TEST(Bus, IndexOutOfRangeAndEmptySlots) {
  BusRig rig;
  BusConfig cfg;
  for (std::int64_t i : {-1, 16}) {
    cfg.index = i;
    auto r = engine::SetBus(*rig.e, cfg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "bus index out of range");
  }
  engine::RemoveBus(*rig.e, 16);
  engine::RemoveBus(*rig.e, 3);
  for (const auto& b : rig.e->buses) EXPECT_EQ(b, nullptr);
}

TEST(Bus, WithoutDeviceAndWithoutNetworkAudioItHasNoOutput) {
  BusRig rig;
  BusConfig cfg;
  cfg.index = 5;
  cfg.deviceId = "none";
  cfg.netOut = true;
  ASSERT_TRUE(engine::SetBus(*rig.e, cfg));
  EXPECT_FALSE(rig.e->busUp[5].load());
  // Removing it clears the slot; channels keep their rings for the index.
  auto& ch = rig.addChannel({5});
  engine::RemoveBus(*rig.e, 5);
  EXPECT_EQ(rig.e->buses[5], nullptr);
  EXPECT_TRUE(ch.hasRing(5));
  rig.feed(ch, 512, 0.5f, 0.5f);
  EXPECT_EQ(ch.rings[5].load()->fill(), 0);
}

TEST(Bus, NoAllocationInTheRender) {
  BusRig rig;
  BusConfig cfg;
  cfg.index = 0;
  cfg.eqMode = 4;
  cfg.eqEnabled = true;
  cfg.eqGains = std::vector<double>(31, 2.0);
  cfg.peqOn = true;
  cfg.peq = {{true, "PK", 1000, 3, 1}, {true, "HS", 8000, -2, 0.7}};
  cfg.xoverMode = "bp";
  cfg.delayMS = 5;
  auto& b = rig.addBus(cfg);
  auto& ch = rig.addChannel({0});
  std::vector<float> big(2 * 3 * engine::kPieceFrames, 0.1f);
  std::vector<float> small(2 * 480, 0.1f);
  testsupport::resetAudioAllocs();
  {
    testsupport::AudioThreadScope audio;
    for (int k = 0; k < 4; ++k) {
      engine::feedChannel(*rig.e, ch, small);
      engine::renderBus(*rig.e, 0, b, small);
    }
    engine::renderBus(*rig.e, 0, b, big);
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

}  // namespace

// An equaliser switched off keeps the filter state of the last tone it ran;
// switched back on, by whichever path turns it on, it must start clean, so
// silence stays silence. One channel feeds bus 0 and, in pre-fader
// listening, the cue; only the stage under test has an equaliser.
TEST(Bus, EqualiserSwitchedBackOnStartsClean) {
  struct Stages : BusRig {
    std::int64_t ch = 0;
    static BusConfig bus(bool eq, bool peq) {
      BusConfig b;
      b.limiterOff = true;
      b.eqEnabled = eq;
      b.eqMode = static_cast<std::int64_t>(dsp::EQMode::Bands31);
      b.eqGains.assign(31, 12.0);
      b.peqOn = peq;
      b.peq = {{true, "PK", 100, 12, 0.5}};
      return b;
    }
  };
  const struct {
    const char* what;
    void (*set)(Stages&, bool on);
  } cases[] = {
      {"bus graphic", [](Stages& s, bool on) { s.addBus(Stages::bus(on, false)); }},
      {"bus parametric", [](Stages& s, bool on) { s.addBus(Stages::bus(false, on)); }},
      {"bus 31 bands set by measurement",
       [](Stages& s, bool on) {
         if (on) {
           ASSERT_TRUE(engine::SetBusEQ31(*s.e, 0, std::vector<double>(31, 12.0)));
         } else {
           s.addBus(Stages::bus(false, false));
         }
       }},
      {"channel graphic",
       [](Stages& s, bool on) {
         ChannelConfig c = s.e->channels.at(s.ch)->cfg;
         c.eqEnabled = on;
         c.eqMode = static_cast<std::int64_t>(dsp::EQMode::Bands31);
         c.eqGains.assign(31, 12.0);
         ASSERT_TRUE(engine::UpdateChannel(*s.e, c));
       }},
      {"cue graphic",
       [](Stages& s, bool on) {
         engine::CueConfig c;
         c.limiterOff = true;
         c.eqEnabled = on;
         c.eqMode = static_cast<std::int64_t>(dsp::EQMode::Bands31);
         c.eqGains.assign(31, 12.0);
         ASSERT_TRUE(engine::SetCue(*s.e, c));
         s.e->cueUp = true;  // as if its device ran
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stages s;
    auto& b = s.addBus(Stages::bus(false, false));
    ChannelConfig cc;
    cc.deviceId = "none";
    cc.busAssignments = {0};
    s.ch = *engine::AddChannel(*s.e, cc);
    engine::SetChannelPFL(*s.e, s.ch, true);
    ASSERT_TRUE(engine::SetCue(*s.e, {.limiterOff = true}));
    s.e->cueUp = true;
    auto& ch = *s.e->channels.at(s.ch);
    // One block through the channel, the bus and the cue: the peak heard.
    auto block = [&](std::span<const float> in) {
      std::vector<float> cue(in.size());
      {
        testsupport::AudioThreadScope audio;
        engine::feedChannel(*s.e, ch, in);
        engine::renderCue(*s.e, *s.e->cue, cue);
      }
      double peak = 0;
      for (float v : s.render(b, in.size() / 2)) peak = std::max(peak, double(std::fabs(v)));
      for (float v : cue) peak = std::max(peak, double(std::fabs(v)));
      return peak;
    };
    c.set(s, true);
    // A loud low tone leaves energy in the filters.
    std::vector<float> tone(2 * 512);
    for (std::size_t i = 0; i < 512; ++i) tone[2 * i] = tone[2 * i + 1] = std::sin(0.01f * float(i));
    const std::vector<float> silence(2 * 512, 0.0f);
    for (int k = 0; k < 8; ++k) block(tone);
    c.set(s, false);
    for (int k = 0; k < 8; ++k) block(silence);
    c.set(s, true);
    EXPECT_LT(block(silence), 1e-6) << "stale filter state after re-enable";
  }
}
