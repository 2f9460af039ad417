// Alignment capture: its refusals, the recording's length and wait, and on
// the private sound server a chirp that comes back through a sink's monitor
// at the same lag take after take, shifted exactly by the bus's delay.
#include "engine/align.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/fake_clock.h"
#include "dsp/chirp.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/measure.h"
#include "engine/strip.h"
#include "server_engine.h"
#include "support/audio_thread_scope.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;

// A take on a fake clock: the test moves time whenever the take sleeps and
// may feed the microphone's strip before each step.
template <class Step>
base::Result<engine::AlignTake> fakeTake(engine::Engine& e, std::int64_t bus, std::int64_t mic,
                                         double seconds, Step step) {
  base::FakeClock clk;
  std::optional<base::Result<engine::AlignTake>> result;
  std::atomic<bool> done{false};
  std::thread take([&] {
    result = engine::CaptureAlignment(e, bus, mic, std::vector<float>(100, 0.5f), seconds, clk);
    done = true;
  });
  while (!done) {
    if (clk.waitForSleepers(1, 100ms)) {
      step();
      clk.advance(50ms);
    }
  }
  take.join();
  return std::move(*result);
}

struct AlignRig {
  std::unique_ptr<engine::Engine> e = engine::NewEngine(nullptr);
  std::int64_t mic = 0;
  // Bus 0 "plays" on a device (as far as the take can tell); a microphone
  // channel without a source, fed by hand.
  AlignRig() {
    engine::BusConfig b;
    b.deviceId = "sink";  // no context: the bus keeps its record without output
    (void)engine::SetBus(*e, b);
    e->busUp[0] = true;
    engine::ChannelConfig c;
    c.deviceId = "none";
    mic = *engine::AddChannel(*e, c);
  }
};

TEST(Align, Refusals) {
  const std::string noAudio = "microphone channel delivered no audio — is the input device running?";
  const struct {
    const char* name;
    std::int64_t bus, mic;
    void (*arrange)(engine::Engine&);
    std::string want;
  } cases[] = {
      {"free slot shows index + 1", 2, 1, [](engine::Engine&) {}, "bus 3 not configured"},
      {"index 16", 16, 1, [](engine::Engine&) {}, "bus 17 not configured"},
      {"output not running", 0, 1, [](engine::Engine& e) { e.busUp[0] = false; },
       "bus 1 has no running output device"},
      {"virtual clock only", 0, 1,
       [](engine::Engine& e) { e.buses[0]->cfg.deviceId = "none"; }, "bus 1 has no running output device"},
      {"muted bus", 0, 1, [](engine::Engine& e) { e.buses[0]->muted = true; }, "bus 1 is muted"},
      {"eco suspension", 0, 1, [](engine::Engine& e) { e.suspended = true; },
       "bus 1 is suspended by eco mode"},
      {"no such microphone", 0, 99, [](engine::Engine&) {}, "mic channel 99 not found"},
      {"silent microphone", 0, 1, [](engine::Engine&) {}, noAudio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlignRig rig;
    ASSERT_EQ(rig.mic, 1);
    c.arrange(*rig.e);
    const auto r = fakeTake(*rig.e, c.bus, c.mic, 1, [] {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.want);
    // Every path leaves the bus and the channel as they were.
    EXPECT_EQ(rig.e->buses[0]->alignChirp.load(), nullptr);
    EXPECT_EQ(rig.e->channels.at(1)->alignTap.load(), nullptr);
  }
}

// Seconds are limited to 1..5.
TEST(Align, RecordingLength) {
  const struct {
    double seconds;
    std::size_t samples;
  } cases[] = {{0.2, 48000}, {2.5, 120000}, {9, 240000}};
  for (const auto& c : cases) {
    AlignRig rig;
    auto& ch = *rig.e->channels.at(rig.mic);
    const std::vector<float> block(2 * 4096, 0.25f);
    std::size_t armed = 0;
    const auto r = fakeTake(*rig.e, 0, rig.mic, c.seconds, [&] {
      auto* rec = ch.alignTap.load();
      if (!rec || armed != 0) return;
      armed = rec->buf.size();
      testsupport::AudioThreadScope audio;
      while (rec->pos.load() < static_cast<std::int64_t>(armed)) engine::feedChannel(*rig.e, ch, block);
    });
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(armed, c.samples) << c.seconds;
    EXPECT_EQ(r->recording.size(), c.samples);
    EXPECT_EQ(r->recording.back(), 0.25f);
    EXPECT_EQ(ch.alignTap.load(), nullptr);
  }
}

// A recording that fills ends the take at the next check, long before the
// deadline of a 5 s take (5.45 s).
TEST(Align, FullRecordingEndsTheWait) {
  AlignRig rig;
  auto& ch = *rig.e->channels.at(rig.mic);
  std::atomic<bool> stop{false};
  std::thread mic([&] {
    // The microphone's source thread, reading inside its periods.
    auto reader = *rig.e->reclaim.reader();
    const std::vector<float> block(2 * 4096, 0.25f);
    testsupport::AudioThreadScope audio;
    while (!stop) {
      base::Reader::Period p(reader);
      if (auto* rec = ch.alignTap.load(); rec && rec->pos.load() < static_cast<std::int64_t>(rec->buf.size())) {
        engine::feedChannel(*rig.e, ch, block);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = engine::CaptureAlignment(*rig.e, 0, rig.mic, std::vector<float>(100, 0.5f), 5);
  const auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  mic.join();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->recording.size(), 240000u);
  EXPECT_LT(took, 2s);
}

// The start of a run from its blocks' stamps, at 48 kHz (480 frames = 10 ms),
// and how far the blocks' bounds spread.
TEST(Align, FrameClockTakesTheEarliestBound) {
  const struct {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;  // frames, stamp (ns)
    std::optional<std::int64_t> want;
    std::int64_t spread;
  } cases[] = {
      {"no block yet", {}, std::nullopt, 0},
      {"steady stamps", {{480, 1'000'000}, {480, 11'000'000}, {480, 21'000'000}}, 1'000'000, 0},
      // A report sent late places the stream late; a timelier one wins.
      {"late first report", {{480, 1'500'000}, {480, 11'000'000}, {480, 21'000'000}}, 1'000'000, 500'000},
      {"late later report", {{480, 1'000'000}, {480, 16'000'000}, {480, 26'000'000}}, 1'000'000, 5'000'000},
      // Pieces of one period share its stamp and count on from its first frame.
      {"pieces of a period", {{240, 1'000'000}, {240, 1'000'000}, {480, 11'000'000}}, 1'000'000, 0},
      // A period lost on the way: the later stamps lie a period further on.
      {"lost period", {{480, 1'000'000}, {480, 21'000'000}, {480, 31'000'000}}, 1'000'000, 10'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::FrameClock clock(48000);
    {
      testsupport::AudioThreadScope audio;
      for (const auto& [n, stamp] : c.blocks) clock.block(n, stamp);
    }
    EXPECT_EQ(clock.startNs(), c.want);
    EXPECT_EQ(clock.spreadNs(), c.spread);
  }
}

struct AlignSound : testsupport::ServerEngine {
  void SetUp() override {
    ServerEngine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    room = std::make_unique<testsupport::NullSink>("room");
  }
  std::unique_ptr<testsupport::NullSink> room;
};

// The chirp's arrival counted from its first sample as played, as the
// devices' stamps place it in the recording; nullopt for a take that lost
// sound on the way (an underrun or a capture gap on a busy host): such takes
// are not comparable.
std::optional<double> arrival(engine::Engine& e, std::int64_t mic, const std::vector<float>& chirp) {
  const auto& out = *e.buses[0]->playback;
  const auto before = out.underruns();
  const auto take = engine::CaptureAlignment(e, 0, mic, chirp, 1);
  EXPECT_TRUE(take) << take.error().text;
  if (!take) return std::nullopt;
  EXPECT_TRUE(take->chirpStart);
  const auto found = dsp::FindChirpArrival(take->recording, chirp);
  EXPECT_GT(found.quality, 4);
  if (!take->whole || out.underruns() != before) return std::nullopt;
  return static_cast<double>(found.lag) - take->chirpStart.value_or(0);
}

TEST_F(AlignSound, SameLagEveryTakeAndShiftedByTheBusDelay) {
  // PipeWire's pulse server reports stream timing that places a take only
  // to within several milliseconds (seen on a quiet machine: 150 to 450
  // samples late, and 5 to 7 takes in 10 with reports spread over more than
  // a millisecond); the native layer, PipeWire's default, places each take
  // to a sample.
  if (const char* server = std::getenv("SORV_SOUND_SERVER");
      server && std::string(server) == "pipewire" && ctx->layer() == pulse::Layer::Pulse) {
    GTEST_SKIP() << "libpulse on PipeWire: the pulse server's timing reports are too coarse to align by";
  }
  engine::BusConfig b;
  b.deviceId = pulse::DeviceID::fromName(room->name).hex();
  ASSERT_TRUE(engine::SetBus(*e, b));
  engine::ChannelConfig c;  // the microphone hears the room: the sink's monitor
  c.deviceId = b.deviceId;
  c.isLoopback = true;
  const auto mic = *engine::AddChannel(*e, c);
  const auto chirp = dsp::BuildChirp(48000);
  // Quiet test noise until the microphone hears the room (a fresh null sink
  // may sleep up to 2 s before serving new streams).
  ASSERT_TRUE(engine::SetBusNoise(*e, 0, true, -40));
  for (int i = 0; i < 100 && e->channels.at(mic)->level.load() <= -120; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(engine::SetBusNoise(*e, 0, false, -40));
  std::this_thread::sleep_for(200ms);

  // A whole take, tried up to 5 times.
  auto wholeTake = [&]() -> std::optional<double> {
    for (int k = 0; k < 5; ++k) {
      if (const auto lag = arrival(*e, mic, chirp)) return lag;
    }
    return std::nullopt;
  };
  std::vector<double> plain;
  int broken = 0;
  for (int k = 0; k < 10; ++k) {
    if (const auto lag = arrival(*e, mic, chirp)) {
      plain.push_back(*lag);
    } else {
      ++broken;
    }
  }
  std::sort(plain.begin(), plain.end());
  // A host too busy to keep the streams whole cannot measure anything: when
  // most takes lost sound, the server's timing reports of the rest are stale
  // too (seen: 7 of 10 lost, the rest 4.5 and 7 ms off).
  if (broken > 5) GTEST_SKIP() << "host too busy: " << broken << " of 10 takes lost sound";
  const double median = plain[plain.size() / 2];
  const double quartiles = plain[plain.size() * 3 / 4] - plain[plain.size() / 4];
  std::printf("alignment: lag %.3f ms (median), middle half within %.3f ms, spread %.3f ms over %zu takes, "
              "%d takes lost sound\n",
              median / 48, quartiles / 48, (plain.back() - plain.front()) / 48, plain.size(), broken);
  // The monitor hands on what the sink plays as it is rendered, and its
  // stamps say when it is heard: the chirp arrives as it is played, to
  // 0.1 ms. Each take's place rests on the server's timing reports; on a
  // busy host they scatter from take to take, and the median is no closer
  // than the middle half of the takes of this run agree (seen: 0.104 ms
  // with the takes spread over 0.55 ms).
  EXPECT_NEAR(median, 0, 4.8 + quartiles);

  // The delay's effect as the measurement reports it: the median over
  // passes of a take at 12 ms less one at 0 ms (a take whose stream's
  // timing report came late reads a few ms off now and then on a busy host,
  // whole as it is; the median of the passes sets it aside, as it does for
  // users).
  std::vector<double> shifts;
  for (int k = 0; k < 5; ++k) {
    std::optional<double> lags[2];
    for (int d = 0; d < 2; ++d) {
      b.delayMS = d * 12.0;
      ASSERT_TRUE(engine::SetBus(*e, b));
      lags[d] = wholeTake();
    }
    if (lags[0] && lags[1]) shifts.push_back((*lags[1] - *lags[0]) / 48);
  }
  if (shifts.size() < 3) GTEST_SKIP() << "host too busy: " << 5 - shifts.size() << " of 5 passes lost sound";
  std::sort(shifts.begin(), shifts.end());
  const double shift = shifts[shifts.size() / 2];
  const double middle = shifts[shifts.size() * 3 / 4] - shifts[shifts.size() / 4];
  std::printf("alignment: 12.0 ms of bus delay measured as %.3f ms (median of %zu passes, %.3f to %.3f, middle "
              "half within %.3f)\n",
              shift, shifts.size(), shifts.front(), shifts.back(), middle);
  // To 0.1 ms, and as with the lag above no closer than the middle passes
  // of this run agree (seen on a busy host: 12.142 ms, passes 12.006 to
  // 15.036 ms).
  EXPECT_NEAR(shift, 12.0, 0.1 + middle);
}

}  // namespace
