// The cue output: pre-fader listening heard on its own device, the cue's
// fader, limiter, clip, meter and mute, and when SetCue reopens the device.
#include "engine/cue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <unordered_map>
#include <bit>
#include <thread>

#include "base/fake_clock.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/shutdown.h"
#include "engine/strip.h"
#include "engine/watchdog.h"
#include "support/alloc_counter.h"
#include "support/audio_thread_scope.h"
#include "server_engine.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;

using testsupport::idOf;

// How much of a recording consists of stretches that equal the played
// signal sample for sample (each at least 64 samples, found wherever it lies
// in `played`), and how many times it jumped between such stretches.
struct ExactRuns {
  std::size_t matched = 0, glitches = 0;
};
ExactRuns exactRuns(const std::vector<float>& rec, const std::vector<float>& played) {
  constexpr std::size_t kKey = 64;
  auto key = [](const float* p) {
    std::uint64_t h = 1469598103934665603ull;
    for (int k = 0; k < 8; ++k) h = (h ^ std::bit_cast<std::uint32_t>(p[k])) * 1099511628211ull;
    return h;
  };
  std::unordered_multimap<std::uint64_t, std::size_t> where;
  for (std::size_t j = 0; j + kKey <= played.size(); j += 2) where.emplace(key(&played[j]), j);
  ExactRuns r;
  std::size_t i = 0;
  while (i + kKey <= rec.size()) {
    std::size_t best = 0;
    auto [lo, hi] = where.equal_range(key(&rec[i]));
    for (auto it = lo; it != hi; ++it) {
      std::size_t k = 0;
      while (i + k < rec.size() && it->second + k < played.size() && rec[i + k] == played[it->second + k]) ++k;
      best = std::max(best, k);
    }
    if (best < kKey) {
      i += 2;
      continue;
    }
    if (r.matched > 0) ++r.glitches;
    r.matched += best;
    i += best;
  }
  return r;
}

std::vector<float> constant(std::size_t frames, float v) { return std::vector<float>(2 * frames, v); }

// Cue arithmetic without a device: channels fed by hand, the render called
// by hand, as the cue device's thread would.
TEST(Cue, SumFaderLimiterClipMeterAndMute) {
  const struct {
    const char* name;
    std::vector<float> inputs;  // one constant per channel in PFL
    double faderDB;
    bool limiterOff, mute;
    float want;         // every output sample (tolerance 1e-6)
    bool wantReduction;  // the limiter acted
  } cases[] = {
      {"two channels sum without normalising", {0.3f, 0.2f}, 0, false, false, 0.5f, false},
      {"fader -6 dB", {0.5f}, -6, false, false, 0.5f * 0.50118723f, false},
      {"1.7 with the limiter off leaves as 1.0", {0.9f, 0.8f}, 0, true, false, 1.0f, false},
      {"two loud channels: the limiter acts", {0.9f, 0.8f}, 0, false, false, -1, true},
      {"muted: silence", {0.5f}, 0, false, true, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = engine::NewEngine(nullptr);
    engine::CueConfig cfg;
    cfg.faderDB = c.faderDB;
    cfg.limiterOff = c.limiterOff;
    cfg.mute = c.mute;
    ASSERT_TRUE(engine::SetCue(*e, cfg));  // no device: nothing opens
    EXPECT_FALSE(e->cueUp.load());
    e->cueUp = true;  // as if the device ran
    for (float v : c.inputs) {
      engine::ChannelConfig ch;
      ch.deviceId = "none";
      ch.faderEnabled = true;
      ch.faderDB = -40;  // the cue hears the signal before the fader
      const auto id = *engine::AddChannel(*e, ch);
      engine::SetChannelPFL(*e, id, true);
      testsupport::AudioThreadScope audio;
      engine::feedChannel(*e, *e->channels.at(id), constant(2048, v));
    }
    // The rings hold their 768-frame prefill once primed.
    std::vector<float> out(2 * 512);
    {
      testsupport::AudioThreadScope audio;
      engine::renderCue(*e, *e->cue, out);
    }
    const double level = engine::CueLevel(*e);
    if (c.wantReduction) {
      EXPECT_GT(engine::CueGainRed(*e), 1.0);
      EXPECT_LE(out.back(), 1.0f);
      EXPECT_GT(out.back(), 0.9f);
    } else {
      EXPECT_EQ(engine::CueGainRed(*e), 0.0);
      for (float v : out) ASSERT_NEAR(v, c.want, 1e-6);
    }
    if (c.mute) {
      EXPECT_EQ(level, -120);
    } else if (!c.wantReduction) {
      // The meter sees the clipped output.
      EXPECT_NEAR(level, 20 * std::log10(std::abs(out.back())), 1e-3);
    }
  }
}

TEST(Cue, MuteKeepsTheReductionAndPFLSwitches) {
  auto e = engine::NewEngine(nullptr);
  ASSERT_TRUE(engine::SetCue(*e, {}));
  e->cueUp = true;
  engine::ChannelConfig ch;
  ch.deviceId = "none";
  const auto a = *engine::AddChannel(*e, ch);
  const auto b = *engine::AddChannel(*e, ch);
  engine::SetChannelPFL(*e, a, true);
  engine::SetChannelPFL(*e, b, true);
  engine::SetChannelPFL(*e, 999, true);  // no such channel: nothing
  std::vector<float> out(2 * 1024);
  {
    testsupport::AudioThreadScope audio;
    engine::feedChannel(*e, *e->channels.at(a), constant(2048, 0.9f));
    engine::feedChannel(*e, *e->channels.at(b), constant(2048, 0.9f));
    engine::renderCue(*e, *e->cue, out);
  }
  const double gr = engine::CueGainRed(*e);
  EXPECT_GT(gr, 1.0);

  engine::CueConfig muted;
  muted.mute = true;
  ASSERT_TRUE(engine::SetCue(*e, muted));
  e->cueUp = true;  // SetCue found no device running and opened none
  {
    testsupport::AudioThreadScope audio;
    engine::renderCue(*e, *e->cue, out);
  }
  EXPECT_EQ(engine::CueLevel(*e), -120);
  EXPECT_EQ(engine::CueGainRed(*e), gr);

  // While the outputs are suspended a SetCue does not unmute.
  e->suspended = true;
  ASSERT_TRUE(engine::SetCue(*e, {}));
  EXPECT_TRUE(e->cue->muted.load());
  e->suspended = false;

  engine::ClearPFL(*e);
  EXPECT_FALSE(e->channels.at(a)->pfl.load());
  EXPECT_FALSE(e->channels.at(b)->pfl.load());
}

struct CueDevice : testsupport::ServerEngine {
  void SetUp() override {
    ServerEngine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    src = std::make_unique<testsupport::NullSink>("cuesrc");
    phones = std::make_unique<testsupport::NullSink>("phones");
  }
  std::unique_ptr<testsupport::NullSink> src, phones;
};

// What the channel captured, scaled by its input gain alone, reaches the
// headphones sample for sample: no fader, pan or resampling on the way.
TEST_F(CueDevice, ListeningIsBitExactAgainstThePreFaderSignal) {
  engine::CueConfig cue;
  cue.deviceId = idOf(phones->name);
  cue.limiterOff = true;
  ASSERT_TRUE(engine::SetCue(*e, cue));
  ASSERT_TRUE(e->cueUp.load());
  engine::ChannelConfig ch;
  ch.deviceId = idOf(src->name);
  ch.isLoopback = true;
  ch.gainEnabled = true;
  ch.gainDB = 20 * std::log10(2.0);  // x2 exactly in float
  ch.faderEnabled = true;
  ch.faderDB = -30;
  ch.panEnabled = true;
  ch.pan = -0.8;
  ch.mute = true;  // muted channels are still heard in the cue
  const auto id = *engine::AddChannel(*e, ch);
  engine::SetChannelPFL(*e, id, true);

  // Noise at exact multiples of 2^-12 so the x2 gain is exact too.
  std::mt19937 rng(11);
  std::vector<float> noise(2 * 48000 * 5);
  for (auto& v : noise) v = static_cast<float>(static_cast<int>(rng() % 2048) - 1024) / 4096.0f;
  testsupport::Player play(src->name, noise);
  std::this_thread::sleep_for(1500ms);
  testsupport::resetAudioAllocs();
  // The cue meter is watched while the headphones are recorded: one reading
  // taken afterwards could fall into a skip of the loaded host and read low.
  std::atomic<bool> recording{true};
  auto loudest = std::async(std::launch::async, [&] {
    double top = -120;
    while (recording.load()) {
      top = std::max(top, engine::CueLevel(*e));
      std::this_thread::sleep_for(20ms);
    }
    return top;
  });
  const auto rec = testsupport::record(phones->name + ".monitor", 1.0);
  recording = false;
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  EXPECT_GT(loudest.get(), -20);
  ASSERT_GE(rec.size(), 2u * 40000);
  std::vector<float> want(noise.size());
  for (std::size_t i = 0; i < noise.size(); ++i) want[i] = 2 * noise[i];
  const auto runs = exactRuns(rec, want);
  // A busy host may make the stream skip (a third of the second was seen on
  // a loaded machine); between skips every sample is the played one, exactly.
  // A signal that is not bit-exact matches almost nowhere.
  EXPECT_GE(runs.matched, rec.size() / 2) << runs.glitches << " skips";
  EXPECT_GT(e->channels.at(id)->level.load(), -120);  // the muted channel is metered all the same
}

TEST_F(CueDevice, SetCueKeepsARunningDeviceUnlessAnotherIsChosen) {
  engine::CueConfig cue;
  EXPECT_TRUE(engine::SetCue(*e, cue));  // empty id: no device, no error
  EXPECT_FALSE(e->cueUp.load());
  EXPECT_EQ(engine::CueLevel(*e), -120);

  cue.deviceId = idOf(phones->name);
  ASSERT_TRUE(engine::SetCue(*e, cue));
  const auto* dev = e->cue->playback.get();
  ASSERT_NE(dev, nullptr);
  cue.faderDB = -12;
  cue.eqEnabled = true;
  cue.eqMode = 1;
  cue.eqGains = {3, -3};
  ASSERT_TRUE(engine::SetCue(*e, cue));
  EXPECT_EQ(e->cue->playback.get(), dev);
  EXPECT_NEAR(e->cue->faderLin.load(), std::pow(10, -12 / 20.0), 1e-12);

  const std::string gone = idOf("sovt_no_such_phones");
  cue.deviceId = gone;
  const auto r = engine::SetCue(*e, cue);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "device not found: " + gone);
  EXPECT_EQ(e->cue->cfg.deviceId, gone);
  EXPECT_FALSE(e->cueUp.load());
  EXPECT_EQ(e->cue->playback, nullptr);
}

// Pre-fader listening is heard on the headphones again after something
// closed the cue device, mended the way the program mends it: the page's
// next SetCue with the same record, or the watchdog's cycles (in fake time:
// an output that returns is reopened after it has been listed for 3 s).
TEST_F(CueDevice, ListeningComesBackAfterTheDeviceWasClosed) {
  base::FakeClock clock;
  engine::Watchdog watchdog(*e, clock);
  auto cycle = [&] {
    clock.advance(engine::kWatchEvery);
    watchdog.cycle();
  };
  // Recordings in short blocks keep the null sinks working in short blocks,
  // as a sound card would: otherwise one may sleep up to 2 s before it
  // serves a new stream, and hands its monitor's audio over in long blocks.
  std::optional<testsupport::OtherProgram> awake;
  auto plugIn = [&] {
    phones->module.load();
    awake.emplace("exec parec --latency-msec=10 --device=" + phones->name + ".monitor > /dev/null");
  };
  auto unplug = [&] {
    awake.reset();
    phones->module.unload();
    // PipeWire lists the sink for a moment after its module is gone.
    const std::string listed = "pactl list short sinks | grep -qw " + phones->name;
    for (int i = 0; i < 250 && std::system(listed.c_str()) == 0; ++i) std::this_thread::sleep_for(20ms);
  };
  engine::CueConfig cue;
  cue.deviceId = idOf(phones->name);
  // A channel heard in the cue only.
  auto listen = [&] {
    engine::ChannelConfig ch;
    ch.deviceId = idOf(src->name);
    ch.isLoopback = true;
    ch.mute = true;
    const auto id = *engine::AddChannel(*e, ch);
    engine::SetChannelPFL(*e, id, true);
  };
  const struct {
    const char* what;
    std::function<void()> breakAndMend;
  } cases[] = {
      {"headphones unplugged and plugged in again",
       [&] {
         unplug();
         cycle();
         EXPECT_FALSE(e->cueUp.load()) << "a missing device is closed";
         plugIn();
         cycle();
         cycle();
         EXPECT_FALSE(e->cueUp.load()) << "reopened before it settled";
         cycle();
       }},
      {"SetCue while the headphones are missing, again once they are back",
       [&] {
         unplug();
         const auto r = engine::SetCue(*e, cue);
         EXPECT_EQ(r ? "" : r.error().text, "device not found: " + cue.deviceId);
         plugIn();
         EXPECT_TRUE(engine::SetCue(*e, cue));
       }},
      {"mixer cleared, the same SetCue, a new channel",
       [&] {
         engine::Shutdown(*e);
         EXPECT_FALSE(e->cueUp.load());
         EXPECT_TRUE(engine::SetCue(*e, cue));
         listen();
       }},
  };
  awake.emplace("exec parec --latency-msec=10 --device=" + phones->name + ".monitor > /dev/null");
  testsupport::OtherProgram srcAwake("exec parec --latency-msec=10 --device=" + src->name + ".monitor > /dev/null");
  // Outlasts the three cases on a busy host (seen: 24 s).
  testsupport::Player play(src->name, testsupport::sine(440, 0.3, 60));
  ASSERT_TRUE(engine::SetCue(*e, cue));
  listen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(e->cueUp.load());
    c.breakAndMend();
    EXPECT_TRUE(e->cueUp.load());
    for (int i = 0; i < 100 && engine::CueLevel(*e) < -30; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_GT(engine::CueLevel(*e), -30);
    const auto rec = testsupport::record(phones->name + ".monitor", 0.3);
    EXPECT_GT(testsupport::typicalRms(rec, 0, rec.size(), 2 * 109), 0.1) << "not heard on the headphones";
  }
}

}  // namespace
