// Application capture against the test sound server: real client programs
// (pacat) play tones; a capture must carry exactly the streams it is meant
// to, follow them across sinks and restarts, and keep its sum free of over-
// and underruns while sinks run at different rates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "engine/app_capture.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/fill_follower.h"
#include "engine/watchdog.h"
#include "platform/pulse/app_streams.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;
using Program = testsupport::OtherProgram;

constexpr int kRate = 48000;
constexpr double kToneA = 440, kToneB = 1000, kToneOwn = 2500, kToneLate = 3300;

// What the capture's callback delivered, in a buffer made before it starts.
struct Take {
  explicit Take(double seconds) : buf(static_cast<std::size_t>(seconds * kRate) * 2) {}
  std::vector<float> buf;
  std::atomic<std::size_t> n{0};  // samples written

  static void collect(void* user, const float* s, std::uint32_t frames) {
    auto& t = *static_cast<Take*>(user);
    const std::size_t at = t.n.load(std::memory_order_relaxed);
    const std::size_t k = std::min<std::size_t>(2 * frames, t.buf.size() - at);
    std::copy(s, s + k, t.buf.begin() + static_cast<std::ptrdiff_t>(at));
    t.n.store(at + k, std::memory_order_release);
  }
  double seconds() const { return static_cast<double>(n.load()) / 2 / kRate; }
  // Waits until `sec` seconds were delivered (a second of slack).
  bool waitFor(double sec) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(sec + 1);
    while (seconds() < sec) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Amplitude of `freq` in the left channel over the `sec` seconds ending
  // `endSec` seconds in (4-term Blackman-Harris window: a neighbouring tone
  // leaks far below -90 dB even when drift correction detunes it slightly).
  double amplitude(double freq, double endSec, double sec = 0.5) const {
    const auto len = static_cast<std::size_t>(sec * kRate);
    const auto end = static_cast<std::size_t>(endSec * kRate);
    const std::size_t from = end - len;
    double re = 0, im = 0, wsum = 0;
    for (std::size_t i = 0; i < len; ++i) {
      const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(len - 1);
      const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
      const double ph = 2 * std::numbers::pi * freq * static_cast<double>(from + i) / kRate;
      const double v = buf[2 * (from + i)] * w;
      re += v * std::cos(ph);
      im += v * std::sin(ph);
      wsum += w;
    }
    return 2 * std::hypot(re, im) / wsum;
  }
};

double dB(double x) { return 20 * std::log10(std::max(x, 1e-12)); }

// A tone's level read anywhere the drift correction may move it (up to its
// limit, which PipeWire's pulse server reaches for a stream it hands over
// short): on a short window a tone a bin away reads several dB low.
double levelNear(const Take& take, double freq, double endSec) {
  constexpr double kStep = 2e-4;
  const int reach = static_cast<int>(std::ceil(engine::fillFollower::kMaxCorr / kStep));
  double best = 0;
  for (int k = -reach; k <= reach; ++k) best = std::max(best, take.amplitude(freq * (1 + k * kStep), endSec));
  return best;
}

// The players ask for a generous buffer: one starved by a busy machine
// leaves holes of its own in what it plays, and those are not the capture's.
std::string play(const std::string& sink, const std::string& file = "{0}", int rate = kRate) {
  return testsupport::playCommand(sink, file, rate, 200);
}

std::string forever(const std::string& cmd) { return "while true; do " + cmd + "; done"; }

// A capture on the layer under test (natively in the graph on PipeWire,
// unless SORV_TEST_LAYER=pulse).
struct Capture {
  Capture(std::int64_t pid, Take& t) {
    auto made = engine::Context::NewContext(testsupport::deviceLayer());
    if (!made) return;
    ctx = std::move(*made);
    c = engine::startSCKCapture(*ctx, pid, kRate, 480, &Take::collect, &t);
  }
  ~Capture() {
    if (c) c->stop();
  }
  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::sckCapture> c;
};

// A null sink that no stream asks for a short latency renders its first
// block two seconds long (also after each idle spell); a low-latency
// recording of its monitor keeps its blocks short, as a sound card's are.
std::unique_ptr<Program> shortBlocks(const std::string& sink) {
  auto p = std::make_unique<Program>("exec parec --latency-msec=10 --device=" + sink + ".monitor > /dev/null");
  std::this_thread::sleep_for(300ms);  // connected before any player
  return p;
}

// A tone counts as carried within 6 dB of its level (-12 dBFS): a loaded
// machine may drop a block in the window; a stream not captured reads far
// below.
constexpr double kCarried = -18;

// When the checks start: the streams have been found and their rings primed.
constexpr double kSettled = 2.5;

TEST(AppCapture, CarriesExactlyTheStreamsItIsFor) {
  SORV_NEED_SOUND_SERVER();
  struct Case {
    const char* name;
    bool everything;
    std::vector<double> present, absent;
  };
  const Case cases[] = {
      // One program, with a stream it starts later; not another program,
      // not the mixer's own sound.
      {"one program", false, {kToneA, kToneLate}, {kToneB, kToneOwn}},
      // Everything outside the mixer's process tree.
      {"everything", true, {kToneA, kToneB, kToneLate}, {kToneOwn}},
  };
  testsupport::NullSink sink("apps");
  const auto keep = shortBlocks(sink.name);
  const auto player = play(sink.name);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Program a("(sleep 1; " + forever(play(sink.name, "{1}")) + ") & " + forever(player),
              {testsupport::sine(kToneA, 0.25, 10), testsupport::sine(kToneLate, 0.25, 10)});
    Program b(forever(player), {testsupport::sine(kToneB, 0.25, 10)});
    // The mixer's own process tree plays too.
    testsupport::Player own(sink.name, testsupport::sine(kToneOwn, 0.25, 10));
    Take take(20);
    Capture cap(tc.everything ? -1 : a.pid(), take);
    ASSERT_TRUE(cap.c);
    // A loaded machine starts the late program's player late: the window is
    // taken once every stream meant to be carried has joined and primed.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (cap.c->streams() < static_cast<int>(tc.present.size()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    ASSERT_GE(cap.c->streams(), static_cast<int>(tc.present.size()));
    const double end = std::max(kSettled, take.seconds() + 1) + 0.5;
    ASSERT_TRUE(take.waitFor(end));
    const double ref = take.amplitude(kToneA, end);
    for (double f : tc.present) EXPECT_GT(dB(take.amplitude(f, end)), kCarried) << f << " Hz";
    for (double f : tc.absent) EXPECT_LT(dB(take.amplitude(f, end)) - dB(ref), -90) << f << " Hz";
  }
}

// The captured program's stream moves to another sink, or ends and comes
// back: the capture keeps carrying it.
TEST(AppCapture, FollowsAStreamAcrossMovesAndRestarts) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink first("appsA"), second("appsB");
  const auto keepFirst = shortBlocks(first.name), keepSecond = shortBlocks(second.name);
  const auto player = play(first.name);
  struct Case {
    const char* name;
    std::string script;
    bool move;
  };
  const Case cases[] = {
      {"moved", "exec " + player, true},
      {"restarted", play(first.name, "{1}") + "; sleep 0.5; exec " + player, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Program a(tc.script, {testsupport::sine(kToneA, 0.25, 10), testsupport::sine(kToneA, 0.25, kSettled + 1.5)});
    Take take(9);
    Capture cap(a.pid(), take);
    ASSERT_TRUE(cap.c);
    ASSERT_TRUE(take.waitFor(kSettled));
    EXPECT_GT(dB(take.amplitude(kToneA, kSettled)), kCarried) << "before";
    if (tc.move) {
      const int input = testsupport::sinkInputOf(a.pid());
      ASSERT_GE(input, 0);
      bool ok = false;
      testsupport::sh("pactl move-sink-input " + std::to_string(input) + " " + second.name, &ok);
      ASSERT_TRUE(ok);
    }
    ASSERT_TRUE(take.waitFor(kSettled + 6));
    EXPECT_GT(dB(take.amplitude(kToneA, kSettled + 6)), kCarried) << "after";
    EXPECT_EQ(cap.c->streams(), 1);
  }
}

// Streams of one program, each arriving on its own sink's clock: the sum
// neither over- nor underruns and carries every stream at its level. (The
// benchmark runs the two rates for ten minutes.)
TEST(AppCapture, SumsStreamsWithoutGaps) {
  SORV_NEED_SOUND_SERVER();
  struct Played {
    int rate;     // of the sink it plays on
    double tone;  // as written at 48 kHz
  };
  struct Case {
    const char* name;
    std::vector<Played> streams;
  };
  const Case cases[] = {
      {"sinks at 44.1 and 96 kHz", {{44100, kToneA}, {96000, kToneB}}},
      // More monitor streams than a sound server hands one connection
      // steadily: each must still come in time.
      {"four streams on one sink", {{48000, kToneA}, {48000, kToneB}, {48000, kToneOwn}, {48000, kToneLate}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::map<int, std::string> sinks;  // rate -> sink
    std::vector<std::unique_ptr<testsupport::Module>> modules;
    std::vector<std::unique_ptr<Program>> keepers;
    for (const Played& p : tc.streams) {
      if (sinks.contains(p.rate)) continue;
      const std::string name = testsupport::uniqueName("r" + std::to_string(p.rate / 1000));
      modules.push_back(std::make_unique<testsupport::Module>("module-null-sink sink_name=" + name +
                                                              " rate=" + std::to_string(p.rate)));
      ASSERT_TRUE(modules.back()->loaded());
      keepers.push_back(shortBlocks(name));
      sinks[p.rate] = name;
    }
    std::string script;
    std::vector<std::vector<float>> files;
    for (const Played& p : tc.streams) {
      const std::string file = "{" + std::to_string(files.size()) + "}";
      script += (script.empty() ? "" : " & ") + play(sinks[p.rate], file, p.rate);
      files.push_back(testsupport::sine(p.tone, 0.25, 30));
    }
    Program a(script + "; wait", files);
    Take take(12);
    Capture cap(a.pid(), take);
    ASSERT_TRUE(cap.c);
    ASSERT_TRUE(take.waitFor(kSettled));
    // Every stream has joined the sum; from here on nothing may be lost.
    ASSERT_EQ(cap.c->streams(), static_cast<int>(tc.streams.size()));
    const auto under = cap.c->underruns();
    ASSERT_TRUE(take.waitFor(kSettled + 8));
    EXPECT_EQ(cap.c->underruns(), under);
    EXPECT_EQ(cap.c->drops(), 0);
    for (const Played& p : tc.streams) {
      // 48 kHz tones played at other rates sound transposed.
      const double heard = p.tone * p.rate / kRate;
      for (double end = kSettled + 1; end <= kSettled + 8; end += 1) {
        EXPECT_NEAR(dB(levelNear(take, heard, end)), dB(0.25), 0.5) << heard << " Hz at " << end << " s";
      }
    }
  }
}

}  // namespace

namespace {

// A channel that captures a program which ended and runs again under another
// process id (as after a restart of the sound server and the program): the
// watchdog finds the program by its name again, in the first cycle after.
TEST(AppCapture, WatchdogFindsARestartedProgramByName) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("appsW");
  const std::string player = "exec " + play(sink.name);
  const auto tone = testsupport::sine(kToneA, 0.25, 30);
  auto first = std::make_unique<Program>(player, std::vector<std::vector<float>>{tone});
  // The user picks a program whose stream plays: by then the shell has
  // become the player, and the name saved is the player's.
  for (int i = 0; i < 100 && testsupport::sinkInputOf(first->pid()) < 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GE(testsupport::sinkInputOf(first->pid()), 0);
  auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  auto e = engine::NewEngine(ctx->get());
  engine::ChannelConfig cfg;
  cfg.sckPid = first->pid();
  cfg.sckAppName = pulse::processName(first->pid());
  ASSERT_FALSE(cfg.sckAppName.empty());
  const auto id = engine::AddChannel(*e, cfg);
  ASSERT_TRUE(id) << id.error().text;
  const auto captured = [&] { return e->channels.at(*id)->app ? e->channels.at(*id)->app->pid() : 0; };
  EXPECT_EQ(captured(), first->pid());

  const int gone = first->pid();
  first.reset();  // the program ends and starts again
  Program again(player, {tone});
  // A player that ends drains its buffer first: the restart is complete once
  // the old process has exited and the new one's stream is there.
  const auto restarted = [&] {
    return testsupport::sinkInputOf(again.pid()) >= 0 && testsupport::sinkInputOf(gone) < 0 &&
           pulse::processName(gone).empty();
  };
  for (int i = 0; i < 100 && !restarted(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(restarted());
  base::FakeClock clock;
  engine::Watchdog w(*e, clock);
  clock.advance(2s);
  w.cycle();
  EXPECT_EQ(captured(), again.pid());
  // Found, it stays: the next cycle keeps the capture.
  const auto* app = e->channels.at(*id)->app.get();
  clock.advance(2s);
  w.cycle();
  EXPECT_EQ(e->channels.at(*id)->app.get(), app);
}

}  // namespace
