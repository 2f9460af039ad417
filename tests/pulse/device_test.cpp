#include "platform/pulse/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;
using pulse::DeviceType;

// What a capture callback saw, in preallocated storage.
struct Tape {
  Tape(std::size_t maxFrames, std::uint32_t ch, std::uint32_t period)
      : buf(maxFrames * ch), channels(ch), period(period) {}
  std::vector<float> buf;
  std::uint32_t channels;
  std::uint32_t period;
  std::atomic<std::size_t> frames{0};
  std::atomic<int> wrongSize{0};
  std::atomic<int> calls{0};

  static void onData(void* user, float*, const float* in, std::uint32_t n) {
    auto* t = static_cast<Tape*>(user);
    t->calls.fetch_add(1);
    if (n != t->period) t->wrongSize.fetch_add(1);
    const std::size_t at = t->frames.load();
    const std::size_t k = std::min<std::size_t>(n, t->buf.size() / t->channels - at);
    std::copy(in, in + k * t->channels, t->buf.begin() + static_cast<std::ptrdiff_t>(at * t->channels));
    t->frames.store(at + k);
  }
};

// A playback source of a known sequence on the left, silence on the right:
// sample i is a value that a float32 path carries unchanged and that tells
// which sample it is (no two alike for minutes); the same sequence negated
// is the right side's (a plain client playing beside it in the same sink).
struct Ramp {
  std::uint64_t next = 0;
  std::uint32_t period;  // every call's frames; 0: any
  std::atomic<int> wrongSize{0};
  static constexpr std::uint64_t kLength = 1u << 23;
  static float value(std::uint64_t i, int side) {
    return static_cast<float>(i % kLength + 1) / static_cast<float>(kLength) * (side == 0 ? 1.0f : -1.0f);
  }
  // Which sample a value of `side` is; nullopt for anything else.
  static std::optional<std::uint64_t> index(float v, int side) {
    const double k = (side == 0 ? v : -v) * static_cast<double>(kLength);
    if (k < 1 || k > static_cast<double>(kLength) || k != std::floor(k)) return std::nullopt;
    return static_cast<std::uint64_t>(k) - 1;
  }
  static void onData(void* user, float* out, const float*, std::uint32_t n) {
    auto* r = static_cast<Ramp*>(user);
    if (r->period != 0 && n != r->period) r->wrongSize.fetch_add(1);
    for (std::uint32_t f = 0; f < n; ++f, ++r->next) {
      out[2 * f] = value(r->next, 0);
      out[2 * f + 1] = 0;
    }
  }
};

std::unique_ptr<pulse::Context> context() {
  auto c = pulse::Context::init(testsupport::deviceLayer());
  if (!c) ADD_FAILURE() << c.error().text;
  return c ? std::move(*c) : nullptr;
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(PulseDevice, LoopbackCapturesSineAtItsLevel) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("loop");
  auto ctx = context();
  ASSERT_TRUE(ctx);
  for (std::uint32_t period : {512u, 128u, 2048u}) {
    Tape tape(48000 * 3, 2, period);
    pulse::DeviceConfig cfg;
    cfg.type = DeviceType::Loopback;
    cfg.id = pulse::DeviceID::fromName(sink.name);
    cfg.periodFrames = period;
    cfg.dataCallback = &Tape::onData;
    cfg.user = &tape;
    auto dev = pulse::Device::init(*ctx, cfg);
    ASSERT_TRUE(dev) << dev.error().text;
    ASSERT_TRUE((*dev)->start());
    EXPECT_TRUE((*dev)->started());
    // Outlasts the wait on a busy host.
    testsupport::Player play(sink.name, testsupport::sine(1000, 0.5, 10));
    ASSERT_TRUE(waitFor([&] { return tape.frames.load() >= 48000 * 2; }, 8s));
    (*dev)->stop();
    EXPECT_FALSE((*dev)->started());
    const int calls = tape.calls.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(tape.calls.load(), calls) << "callback after stop returned";
    EXPECT_EQ(tape.wrongSize.load(), 0);
    // The last second is well inside the tone: RMS of a 0.5 sine, as the
    // typical 1 ms cycle reads it (a dropout of the player on a busy host
    // does not move that).
    const std::size_t n = tape.frames.load() * 2;
    EXPECT_NEAR(20 * std::log10(testsupport::typicalRms(tape.buf, n - 96000, n, 96)),
                20 * std::log10(0.5 / std::sqrt(2.0)), 0.2)
        << "period " << period;
  }
}

// Where one side of a recording of the ramp breaks its run: frames where a
// silence begins, and where a value follows another but is not the next
// sample (samples lost, or played again); samples played again, and values
// that are no sample.
struct RampRun {
  std::vector<std::size_t> breaks;
  std::size_t ramp = 0, repeats = 0, wrong = 0;
  std::optional<std::size_t> firstWrong;
};

RampRun rampRun(const std::vector<float>& got, int side) {
  RampRun r;
  std::optional<std::uint64_t> last;
  bool silent = false;
  for (std::size_t f = 0; 2 * f + 1 < got.size(); ++f) {
    const float v = got[2 * f + static_cast<std::size_t>(side)];
    if (v == 0) {
      if (last && !silent) r.breaks.push_back(f);
      silent = true;
      continue;
    }
    const auto i = Ramp::index(v, side);
    if (!i) {
      ++r.wrong;
      if (!r.firstWrong) r.firstWrong = f;
      continue;
    }
    if (last && *i <= *last) ++r.repeats;
    if (last && *i == *last + 1) {
      ++r.ramp;
    } else if (last && !silent) {
      r.breaks.push_back(f);
    }
    last = i;
    silent = false;
  }
  return r;
}

// The breaks of `run` that `other` has none near: within a graph cycle of
// the longest kind (the server may resume one stream a cycle after the
// other).
std::size_t alone(const RampRun& run, const RampRun& other) {
  constexpr std::size_t kNear = 2048;
  std::size_t n = 0;
  for (const std::size_t f : run.breaks) {
    const auto near = std::ranges::lower_bound(other.breaks, f > kNear ? f - kNear : 0);
    n += near == other.breaks.end() || *near > f + kNear;
  }
  return n;
}

// The device plays the ramp on the left of a sink, a plain client of the
// same server the same ramp on the right, both recorded by one recorder of
// the sink. Each side is its ramp, sample for sample, or silence the server
// put in where the stream ran dry; what the recorder, the server's graph and
// the busy host do to the sink's sound breaks both sides at the same frames.
// A break of the left alone is the device's stream's own: a busy host may
// fail to serve one stream in time and not the other (two plain clients in
// one sink each lose a cycle on their own now and then), but no more often
// than the plain client's stream was broken in the same run, or than the
// server told the device it ran dry.
TEST(PulseDevice, PlaybackWritesWhatItIsGiven) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("play");
  auto ctx = context();
  ASSERT_TRUE(ctx);
  // At the layer's own period each call is what the server asks for: a
  // request on libpulse, the graph's cycle in PipeWire's graph
  // (PlaybackFollowsTheGraphsCycle).
  Ramp ramp{0, 0u};
  pulse::DeviceConfig cfg;
  cfg.type = DeviceType::Playback;
  cfg.id = pulse::DeviceID::fromName(sink.name);
  cfg.dataCallback = &Ramp::onData;
  cfg.user = &ramp;
  auto dev = pulse::Device::init(*ctx, cfg);
  ASSERT_TRUE(dev) << dev.error().text;
  // The plain client's stream reaches the server as the layer's does:
  // natively in the graph asking for the same cycle, or through libpulse
  // asking for the same queue, 5 ms at a time (15 ms on PulseAudio, 32 ms on
  // PipeWire's pulse server).
  std::vector<float> plainRamp(48000 * 2 * 12);
  for (std::size_t f = 0; f < plainRamp.size() / 2; ++f) plainRamp[2 * f + 1] = Ramp::value(f, 1);
  const bool pipewire = testsupport::environmentServerKind() == testsupport::PrivateServer::Kind::PipeWire;
  testsupport::OtherProgram plain(
      ctx->layer() == pulse::Layer::Native
          ? "exec pw-cat --playback --target " + sink.name + " --format f32 --rate 48000 --channels 2 --latency 512 - <{0}"
          : "exec pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=" +
                std::string(pipewire ? "32" : "15") + " --process-time-msec=5 --device=" + sink.name + " {0}",
      {plainRamp});
  ASSERT_TRUE((*dev)->start());
  std::this_thread::sleep_for(300ms);  // both play
  const auto reported = (*dev)->underruns();
  const auto got = testsupport::record(sink.name + ".monitor", 1.5);
  const auto underruns = (*dev)->underruns() - reported;
  (*dev)->stop();
  EXPECT_EQ(ramp.wrongSize.load(), 0);
  const std::size_t frames = got.size() / 2;
  ASSERT_GT(frames, 48000u);
  const RampRun ours = rampRun(got, 0), theirs = rampRun(got, 1);
  // Every value on either side is a sample of that side's ramp: nothing of
  // ours on the plain client's side, nothing altered.
  EXPECT_EQ(ours.wrong, 0u) << "left: first at frame " << ours.firstWrong.value_or(0) << " of " << frames << " ("
                            << (ours.firstWrong ? got[2 * *ours.firstWrong] : 0.0f) << ")";
  EXPECT_EQ(theirs.wrong, 0u) << "right: first at frame " << theirs.firstWrong.value_or(0) << " of " << frames
                              << " (" << (theirs.firstWrong ? got[2 * *theirs.firstWrong + 1] : 0.0f) << ")";
  // No server plays a sample twice.
  EXPECT_EQ(ours.repeats, 0u);
  ASSERT_GT(theirs.ramp, frames / 2) << "the plain client's ramp: " << theirs.breaks.size() << " breaks";
  EXPECT_GT(ours.ramp, frames / 2) << ours.breaks.size() << " breaks";
  // A layer that lost samples or put in silence as a rule would break its
  // ramp in every period; an underrun the server reported (or, in the
  // graph, a cycle the stream saw it missed) accounts for one.
  EXPECT_LE(alone(ours, theirs), theirs.breaks.size() + underruns)
      << ours.breaks.size() << " breaks of ours, " << theirs.breaks.size() << " of the plain client's, " << underruns
      << " underruns reported";
}

// In PipeWire's graph a playback at the layer's own period renders each
// cycle as it comes, so that a graph running short cycles (here a capture of
// 128 frames in the same graph asks for them) plays a period in the cycle
// that rendered it; cycles longer than the default period (the graph of the
// playback alone runs at the 512 frames it asks for) and an explicit period
// are re-blocked exactly.
TEST(PulseDevice, PlaybackFollowsTheGraphsCycle) {
  SORV_NEED_SOUND_SERVER();
  auto ctx = context();
  ASSERT_TRUE(ctx);
  if (ctx->layer() != pulse::Layer::Native) GTEST_SKIP() << "libpulse plays in periods of its own";
  struct Sizes {
    std::atomic<int> calls{0};
    std::atomic<std::uint32_t> smallest{~0u}, largest{0};
    static void onData(void* user, float*, const float*, std::uint32_t n) {
      auto* z = static_cast<Sizes*>(user);
      // The first cycles may still run at the graph's size before the
      // capture joined.
      if (z->calls.fetch_add(1) < 50) return;
      z->smallest.store(std::min(z->smallest.load(), n));
      z->largest.store(std::max(z->largest.load(), n));
    }
  };
  struct Case {
    const char* name;
    bool shortCycles;  // a 128-frame capture in the same graph
    std::uint32_t period;
    std::uint32_t smallest, largest;  // every call's frames within
  };
  const Case cases[] = {
      {"short cycles, own period", true, 0, 1, 128},
      {"512-frame cycles, own period", false, 0, pulse::kDefaultPeriod, pulse::kDefaultPeriod},
      {"short cycles, explicit period", true, 480, 480, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::NullSink sink("cycle");
    Tape tape(48000 * 4, 2, 128);
    std::unique_ptr<pulse::Device> capture;
    if (c.shortCycles) {
      pulse::DeviceConfig cap;
      cap.type = DeviceType::Loopback;
      cap.id = pulse::DeviceID::fromName(sink.name);
      cap.periodFrames = 128;
      cap.dataCallback = &Tape::onData;
      cap.user = &tape;
      auto dev = pulse::Device::init(*ctx, cap);
      ASSERT_TRUE(dev) << dev.error().text;
      ASSERT_TRUE((*dev)->start());
      capture = std::move(*dev);
    }
    Sizes sizes;
    pulse::DeviceConfig cfg;
    cfg.type = DeviceType::Playback;
    cfg.id = pulse::DeviceID::fromName(sink.name);
    cfg.periodFrames = c.period;
    cfg.dataCallback = &Sizes::onData;
    cfg.user = &sizes;
    auto dev = pulse::Device::init(*ctx, cfg);
    ASSERT_TRUE(dev) << dev.error().text;
    ASSERT_TRUE((*dev)->start());
    std::this_thread::sleep_for(1500ms);
    (*dev)->stop();
    if (capture) capture->stop();
    EXPECT_GT(sizes.calls.load(), 100);
    EXPECT_GE(sizes.smallest.load(), c.smallest);
    EXPECT_LE(sizes.largest.load(), c.largest);
  }
}

TEST(PulseDevice, NonFiniteSamplesReachTheDeviceAsZero) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("nan");
  auto ctx = context();
  ASSERT_TRUE(ctx);
  pulse::DeviceConfig cfg;
  cfg.id = pulse::DeviceID::fromName(sink.name);
  cfg.dataCallback = [](void*, float* out, const float*, std::uint32_t n) {
    for (std::uint32_t i = 0; i < 2 * n; ++i) out[i] = i % 2 ? INFINITY : NAN;
  };
  auto dev = pulse::Device::init(*ctx, cfg);
  ASSERT_TRUE(dev);
  ASSERT_TRUE((*dev)->start());
  const auto got = testsupport::record(sink.name + ".monitor", 0.5);
  ASSERT_FALSE(got.empty());
  for (float x : got) ASSERT_EQ(x, 0.0f);
}

TEST(PulseDevice, MultiChannelKeepsChannelsByIndex) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("multi", 8);
  auto ctx = context();
  ASSERT_TRUE(ctx);
  pulse::DeviceConfig out;
  out.id = pulse::DeviceID::fromName(sink.name);
  out.channels = 8;
  out.dataCallback = [](void*, float* o, const float*, std::uint32_t n) {
    for (std::uint32_t f = 0; f < n; ++f) {
      for (int c = 0; c < 8; ++c) o[f * 8 + c] = 0.1f * static_cast<float>(c + 1);
    }
  };
  auto play = pulse::Device::init(*ctx, out);
  ASSERT_TRUE(play) << play.error().text;
  ASSERT_TRUE((*play)->start());
  Tape tape(48000, 8, 480);
  pulse::DeviceConfig in;
  in.type = DeviceType::Loopback;
  in.id = out.id;
  in.channels = 8;
  in.periodFrames = 480;
  in.dataCallback = &Tape::onData;
  in.user = &tape;
  auto cap = pulse::Device::init(*ctx, in);
  ASSERT_TRUE(cap) << cap.error().text;
  ASSERT_TRUE((*cap)->start());
  ASSERT_TRUE(waitFor([&] { return tape.frames.load() >= 24000; }, 5s));
  (*cap)->stop();
  // Each sample of channel k is channel k's value, or silence (before the
  // first period arrived, after an underrun on a loaded machine, or while
  // the server links the stream: PipeWire links a multi-channel stream
  // channel by channel, and its first period may carry some channels
  // before the others).
  std::size_t right = 0, silent = 0, wrong = 0;
  std::string firstWrong;
  for (std::size_t f = 0; f < tape.frames.load(); ++f) {
    bool all = true;
    for (int c = 0; c < 8; ++c) {
      const float x = tape.buf[f * 8 + c];
      all = all && x != 0;
      if (x != 0 && x != 0.1f * static_cast<float>(c + 1)) ++wrong;
    }
    if (wrong > 0 && firstWrong.empty()) {
      firstWrong = "frame " + std::to_string(f) + ":";
      for (int c = 0; c < 8; ++c) firstWrong += " " + std::to_string(tape.buf[f * 8 + c]);
    }
    all ? ++right : ++silent;
  }
  EXPECT_EQ(wrong, 0u) << "samples on another channel's index or altered; first " << firstWrong;
  EXPECT_GT(right, silent);
}

TEST(PulseDevice, UnpluggedDeviceStopsWithoutCrash) {
  SORV_NEED_SOUND_SERVER();
  auto ctx = context();
  ASSERT_TRUE(ctx);
  for (auto type : {DeviceType::Playback, DeviceType::Loopback}) {
    testsupport::NullSink sink("unplug");
    Tape tape(48000, 2, 480);
    Ramp ramp{0, 480};
    pulse::DeviceConfig cfg;
    cfg.type = type;
    cfg.id = pulse::DeviceID::fromName(sink.name);
    cfg.dataCallback = type == DeviceType::Playback ? &Ramp::onData : &Tape::onData;
    cfg.user = type == DeviceType::Playback ? static_cast<void*>(&ramp) : &tape;
    auto dev = pulse::Device::init(*ctx, cfg);
    ASSERT_TRUE(dev) << dev.error().text;
    ASSERT_TRUE((*dev)->start());
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE((*dev)->started());
    sink.module.unload();
    EXPECT_TRUE(waitFor([&] { return !(*dev)->started(); }, 3s));
    EXPECT_FALSE((*dev)->start()) << "a removed device cannot start again";
    // The other devices of the pool go on working.
    auto again = ctx->devices(DeviceType::Playback);
    EXPECT_TRUE(again);
  }
}

TEST(PulseDevice, MissingDeviceFailsInit) {
  SORV_NEED_SOUND_SERVER();
  auto ctx = context();
  ASSERT_TRUE(ctx);
  for (auto type : {DeviceType::Playback, DeviceType::Capture, DeviceType::Loopback}) {
    pulse::DeviceConfig cfg;
    cfg.type = type;
    cfg.id = pulse::DeviceID::fromName("sovt_missing");
    cfg.dataCallback = &Tape::onData;
    auto dev = pulse::Device::init(*ctx, cfg);
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.error().text, "No such entity");
  }
}

TEST(PulseDevice, CallbacksDoNotAllocateAfterWarmUp) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("alloc");
  auto ctx = context();
  ASSERT_TRUE(ctx);
  Ramp ramp{0, 480};
  Tape tape(48000 * 2, 2, 256);
  pulse::DeviceConfig pc;
  pc.id = pulse::DeviceID::fromName(sink.name);
  pc.dataCallback = &Ramp::onData;
  pc.user = &ramp;
  pulse::DeviceConfig cc = pc;
  cc.type = DeviceType::Loopback;
  cc.periodFrames = 256;
  cc.dataCallback = &Tape::onData;
  cc.user = &tape;
  auto play = pulse::Device::init(*ctx, pc);
  auto cap = pulse::Device::init(*ctx, cc);
  ASSERT_TRUE(play && cap);
  ASSERT_TRUE((*play)->start() && (*cap)->start());
  // A fresh null sink renders its first block late (up to its 2 s idle block).
  ASSERT_TRUE(waitFor([&] { return tape.calls.load() > 20; }, 5s));
  testsupport::resetAudioAllocs();
  const int calls = tape.calls.load();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  EXPECT_GT(tape.calls.load() - calls, 50);
}

// Each period is stamped with when the server has it heard or captured: one
// period's duration after the last (10 ms, or the graph's cycle for a
// playback in PipeWire's graph), whatever the callbacks' own timing; and
// nothing is stamped outside a callback.
TEST(PulseDevice, PeriodsAreStampedOnTheServersClock) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("stamps");
  auto ctx = context();
  ASSERT_TRUE(ctx);
  struct Stamps {
    std::int64_t at[400];
    std::uint32_t frames[400];
    std::atomic<int> n{0};
    static void onData(void* user, float*, const float*, std::uint32_t frames) {
      auto* s = static_cast<Stamps*>(user);
      const int k = s->n.load();
      if (k < 400) {
        s->at[k] = pulse::periodDueNs();
        s->frames[k] = frames;
      }
      s->n.store(k + 1);
    }
  };
  for (const auto type : {DeviceType::Playback, DeviceType::Loopback}) {
    SCOPED_TRACE(type == DeviceType::Playback ? "playback" : "capture");
    Stamps st;
    pulse::DeviceConfig cfg;
    cfg.type = type;
    cfg.id = pulse::DeviceID::fromName(sink.name);
    cfg.dataCallback = &Stamps::onData;
    cfg.user = &st;
    auto dev = pulse::Device::init(*ctx, cfg);
    ASSERT_TRUE(dev) << dev.error().text;
    ASSERT_TRUE((*dev)->start());
    ASSERT_TRUE(waitFor([&] { return st.n.load() >= 400; }, 10s));
    (*dev)->stop();
    EXPECT_EQ(pulse::periodDueNs(), -1);
    // Past the first reports, consecutive stamps are a period apart; the
    // server's interpolation may bend a step by a little.
    int steady = 0;
    for (int k = 201; k < 400; ++k) {
      const double step = static_cast<double>(st.at[k] - st.at[k - 1]) / 1e6;
      if (std::abs(step - st.frames[k - 1] / 48.0) < 0.5) ++steady;
    }
    EXPECT_GT(steady, 150);
  }
}

TEST(PulseDevice, DevicesShareASmallPoolOfConnections) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("pool");
  auto ctx = context();
  ASSERT_TRUE(ctx);
  std::vector<std::unique_ptr<pulse::Device>> devs;
  for (int i = 0; i < 20; ++i) {
    pulse::DeviceConfig cfg;
    cfg.id = pulse::DeviceID::fromName(sink.name);
    cfg.dataCallback = [](void*, float*, const float*, std::uint32_t) {};
    auto d = pulse::Device::init(*ctx, cfg);
    ASSERT_TRUE(d) << d.error().text;
    devs.push_back(std::move(*d));
  }
  EXPECT_LE(ctx->pool().loops(), pulse::LoopPool::kMaxLoops);
  devs.clear();
}

}  // namespace
