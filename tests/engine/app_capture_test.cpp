// Application capture against the test sound server: real client programs
// (pacat) play tones; a capture must carry exactly the streams it is meant
// to, follow them across sinks and restarts, and keep its sum free of over-
// and underruns while sinks run at different rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "support/tone_take.h"

namespace {

using namespace std::chrono_literals;
using Program = testsupport::OtherProgram;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr double kToneA = 440, kToneB = 1000, kToneOwn = 2500, kToneLate = 3300;

using Take = testsupport::ToneTake;
using testsupport::dB;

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

// A tone counts as carried when its typical level is within 6 dB of its
// level (-12 dBFS); a stream not captured reads far below.
constexpr double kCarried = -18;

// When the checks start: the streams have been found and their rings primed.
constexpr double kSettled = 2.5;

// The server's own recorder of what a sink plays (its monitor), into a file
// read back as a take: what a listener hears of each program, a cycle after
// the graph summed it. It asks the graph for the cycle the capture asks for
// (480-frame periods: 512 frames, which 11 ms rounds down to; 10 ms would
// run the whole graph at 256 and leave every node half the time). It takes
// the sink's own channels, unmixed (`channels`, `map` as the sink has them);
// the take holds the first two (the fronts), a mono sink's one on both sides.
struct Reference {
  explicit Reference(const std::string& sink, int channels = 2, const std::string& map = "")
      : file("/tmp/" + testsupport::uniqueName("ref") + ".raw"), channels(channels) {
    rec = std::make_unique<Program>("exec parec --latency-msec=11 --raw --format=float32le --rate=48000 --channels=" +
                                    std::to_string(channels) + (map.empty() ? "" : " --channel-map=" + map) +
                                    " --device=" + sink + ".monitor " + file);
  }
  ~Reference() { std::remove(file.c_str()); }
  // Ends the recording once it holds `sec` seconds (or a few seconds
  // more passed): what it took.
  std::unique_ptr<Take> take(double sec) {
    const auto frameBytes = static_cast<std::uintmax_t>(channels) * sizeof(float);
    const auto want = static_cast<std::uintmax_t>(sec * kRate) * frameBytes;
    const auto size = [&] {
      std::error_code ec;
      const auto n = std::filesystem::file_size(file, ec);
      return ec ? 0 : n;
    };
    for (int i = 0; i < 300 && size() < want; ++i) std::this_thread::sleep_for(10ms);
    rec.reset();
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto ch = static_cast<std::size_t>(channels);
    std::vector<float> all(bytes.size() / frameBytes * ch);
    std::memcpy(all.data(), bytes.data(), all.size() * sizeof(float));
    auto t = std::make_unique<Take>(0);
    t->buf.resize(all.size() / ch * 2);
    const std::size_t second = ch > 1 ? 1 : 0;
    for (std::size_t i = 0; 2 * i < t->buf.size(); ++i) {
      t->buf[2 * i] = all[i * ch];
      t->buf[2 * i + 1] = all[i * ch + second];
    }
    t->n = t->buf.size();
    return t;
  }
  std::string file;
  int channels;
  std::unique_ptr<Program> rec;
};

// The typical level of `freq` in `channel` over [from, to] s: the median of
// tenth-of-a-second windows. A cycle lost upstream or counted as missed by
// the capture on a busy machine moves a window or two, not the median.
double typicalLevel(const Take& t, double freq, int channel, double from, double to) {
  std::vector<double> l;
  for (double end = from + 0.1; end <= to + 1e-9; end += 0.1) l.push_back(t.amplitude(freq, end, 0.1, channel));
  std::nth_element(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(l.size() / 2), l.end());
  return l[l.size() / 2];
}

// How far `f` stays below the carried tone `carried` in `channel` of a take
// over [from, to] s, in dB: the median of half-second windows every quarter
// second. Leakage is there all along; a glitch upstream (a player run
// short) spreads the carried tone over the spectrum for a moment: the
// median reads the one and not the other.
double below(const Take& t, double f, double carried, int channel, double from, double to) {
  std::vector<double> d;
  for (double end = from; end <= to; end += 0.25) {
    d.push_back(dB(t.amplitude(f, end, 0.5, channel)) - dB(t.amplitude(carried, end, 0.5, channel)));
  }
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
  return d[d.size() / 2];
}

// 20 ms windows every 10 ms over [from, to) s in which `freq` reads more
// than 3 dB below `level`: where a take has a gap in a steady tone.
int gapWindows(const Take& t, double freq, double level, double from, double to) {
  int n = 0;
  for (double end = from + 0.02; end <= to; end += 0.01) n += dB(t.amplitude(freq, end, 0.02)) < dB(level) - 3;
  return n;
}

// Gap windows of a take of ours over `seconds` that the recorder may lack:
// PipeWire 0.3.65 hands a stream linked to a program's ports an empty cycle
// now and then that the sink is not (measured on a busy host: up to 5 such
// windows in 8 s, none a cycle the capture counted as missed). A stream lost
// or a capture that drops sound misses far more. A cycle the capture itself
// counted as missed in the span (`missed`) is a loss of ours, not such an
// empty cycle: each takes back the two windows its hole reads low in
// before anything is excused.
int emptyCycleWindows(double seconds, std::int64_t missed) {
  return std::max<int>(0, static_cast<int>(std::ceil(seconds * 1.25)) - 2 * static_cast<int>(missed));
}

// The mean level of `freq` over [from, to] s, from half-second windows:
// what is lost anywhere in the span lowers it, a tone a fraction of a bin
// off does not.
double meanLevel(const Take& t, double freq, double from, double to) {
  double sum = 0;
  int n = 0;
  for (double end = from + 0.5; end <= to + 1e-9; end += 0.5, ++n) sum += t.amplitude(freq, end, 0.5);
  return n ? sum / n : 0;
}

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
    for (double f : tc.present) EXPECT_GT(dB(typicalLevel(take, f, 0, end - 1, end)), kCarried) << f << " Hz";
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
    EXPECT_GT(dB(typicalLevel(take, kToneA, 0, kSettled - 1.5, kSettled)), kCarried) << "before";
    if (tc.move) {
      const int input = testsupport::sinkInputOf(a.pid());
      ASSERT_GE(input, 0);
      bool ok = false;
      testsupport::sh("pactl move-sink-input " + std::to_string(input) + " " + second.name, &ok);
      ASSERT_TRUE(ok);
    }
    ASSERT_TRUE(take.waitFor(kSettled + 6));
    EXPECT_GT(dB(typicalLevel(take, kToneA, 0, kSettled + 2, kSettled + 6)), kCarried) << "after";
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
    // The server's own recorder of each sink, from before the capture (it
    // also keeps the sink's blocks short, as shortBlocks() does).
    std::map<int, std::unique_ptr<Reference>> recorders;  // rate -> recorder
    for (const Played& p : tc.streams) {
      if (sinks.contains(p.rate)) continue;
      const std::string name = testsupport::uniqueName("r" + std::to_string(p.rate / 1000));
      modules.push_back(std::make_unique<testsupport::Module>("module-null-sink sink_name=" + name +
                                                              " rate=" + std::to_string(p.rate)));
      ASSERT_TRUE(modules.back()->loaded());
      recorders[p.rate] = std::make_unique<Reference>(name);
      sinks[p.rate] = name;
    }
    std::string script;
    std::vector<std::vector<float>> files;
    for (const Played& p : tc.streams) {
      const std::string file = "{" + std::to_string(files.size()) + "}";
      script += (script.empty() ? "" : " & ") + play(sinks[p.rate], file, p.rate);
      files.push_back(testsupport::sine(p.tone, 0.25, 30));
    }
    std::this_thread::sleep_for(300ms);  // the recorders connected before any player
    Program a(script + "; wait", files);
    Take take(12);
    Capture cap(a.pid(), take);
    ASSERT_TRUE(cap.c);
    ASSERT_TRUE(take.waitFor(kSettled));
    // Every stream has joined the sum; from here on nothing may be lost.
    ASSERT_EQ(cap.c->streams(), static_cast<int>(tc.streams.size()));
    const auto under = cap.c->underruns();
    ASSERT_TRUE(take.waitFor(kSettled + 8));
    const std::int64_t missed = cap.c->underruns() - under;
    // The sum of monitor streams runs on rings of its own; in the graph a
    // cycle the capture missed is the graph's, judged against the server's
    // own recorder (InTheGraphMatchesTheServersOwnRecorder).
    if (cap.c->mix()) {
      EXPECT_EQ(cap.c->underruns(), under);
    }
    EXPECT_EQ(cap.c->drops(), 0);
    if (cap.c->mix()) {
      // Each stream at its level throughout, in every second.
      for (const Played& p : tc.streams) {
        // 48 kHz tones played at other rates sound transposed.
        const double heard = p.tone * p.rate / kRate;
        for (double end = kSettled + 1; end <= kSettled + 8; end += 1) {
          EXPECT_NEAR(dB(levelNear(take, heard, end)), dB(0.25), 0.5) << heard << " Hz at " << end << " s";
        }
      }
      continue;
    }
    // In the graph, each stream as the server's own recorder of its sink has
    // it over the same eight seconds: as loud (a player a busy machine
    // starves leaves both short), and with no gap the recorder has not.
    std::map<int, std::unique_ptr<Take>> refs;
    for (auto& [rate, rec] : recorders) refs[rate] = rec->take(kSettled + 8);
    for (const Played& p : tc.streams) {
      const double heard = p.tone * p.rate / kRate;
      const Take& ref = *refs.at(p.rate);
      const double end = ref.seconds();
      ASSERT_GE(end, 8);
      EXPECT_GT(dB(meanLevel(take, heard, kSettled, kSettled + 8)), dB(meanLevel(ref, heard, end - 8, end)) - 0.5)
          << heard << " Hz";
      EXPECT_LE(gapWindows(take, heard, 0.25, kSettled, kSettled + 8),
                gapWindows(ref, heard, 0.25, end - 8, end) + emptyCycleWindows(8, missed))
          << heard << " Hz, " << missed << " cycles missed";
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

// A saved process id that now runs another program is never captured: not
// when the channel starts (the saved program then runs under no id, or
// under another one it is found by), and not once the captured process
// turns into another program (its id taken over by it, here by exec; its
// player child, another program's sound, plays on). Programs of names of
// the test's own: copies of the player and of the shell.
TEST(AppCapture, AnIdThatRunsAnotherProgramIsNotCaptured) {
  SORV_NEED_SOUND_SERVER();
  testsupport::NullSink sink("appsId");
  const std::string dir = "/tmp/" + testsupport::uniqueName("progs");
  std::filesystem::create_directories(dir);
  const std::string saved = dir + "/sovsaved", shell = dir + "/sovshell", turn = dir + "/turn";
  std::filesystem::copy_file(testsupport::sh("command -v pacat | tr -d '\\n'"), saved);
  std::filesystem::copy_file("/bin/dash", shell);
  const auto tone = testsupport::sine(kToneA, 0.25, 60);
  const std::string player = play(sink.name);
  struct Case {
    const char* what;
    std::string program;  // what plays under the id saved in the channel
    std::string name;     // the program name saved with it
    bool turns;           // the process turns into another program once captured
  } cases[] = {
      {"the saved id runs another program", "exec " + player, "sovsaved", false},
      {"the captured id turns into another program",
       "exec " + shell + " -c '" + player + " & while [ ! -e " + turn + " ]; do sleep 0.05; done; exec sleep 60'",
       "sovshell", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(turn);
    Program other(c.program, {tone});
    // Started: the player plays, the shell runs under its name.
    const auto started = [&] {
      return c.turns ? pulse::processName(other.pid()) == c.name : testsupport::sinkInputOf(other.pid()) >= 0;
    };
    for (int i = 0; i < 100 && !started(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(started());
    auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
    ASSERT_TRUE(ctx) << ctx.error().text;
    auto e = engine::NewEngine(ctx->get());
    engine::ChannelConfig cfg;
    cfg.sckPid = other.pid();
    cfg.sckAppName = c.name;
    const auto id = engine::AddChannel(*e, cfg);
    ASSERT_TRUE(id) << id.error().text;
    const auto captured = [&] { return e->channels.at(*id)->app ? e->channels.at(*id)->app->pid() : 0; };
    base::FakeClock clock;
    engine::Watchdog w(*e, clock);
    if (c.turns) {
      ASSERT_EQ(captured(), other.pid()) << "the program under its own id is captured";
      std::ofstream{turn};
      for (int i = 0; i < 100 && pulse::processName(other.pid()) != "sleep"; ++i) std::this_thread::sleep_for(50ms);
      ASSERT_EQ(pulse::processName(other.pid()), "sleep");
    }
    clock.advance(2s);
    w.cycle();
    EXPECT_NE(captured(), other.pid());
    // The saved program starts playing: found by its name.
    if (c.name == "sovsaved") {
      Program own("exec " + saved + player.substr(player.find(' ')), {tone});
      for (int i = 0; i < 100 && testsupport::sinkInputOf(own.pid()) < 0; ++i) std::this_thread::sleep_for(50ms);
      clock.advance(2s);
      w.cycle();
      EXPECT_EQ(captured(), own.pid());
    }
    engine::RemoveChannel(*e, *id);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// In PipeWire's graph the capture is a stream of ours with the program's
// ports linked to it: these tests hold it to what the graph itself gives.
#define SORV_NEED_GRAPH()                                                                        \
  SORV_NEED_SOUND_SERVER();                                                                      \
  if (auto c = engine::Context::NewContext(testsupport::deviceLayer()); !c || (*c)->layer() != pulse::Layer::Native) \
  GTEST_SKIP() << "devices do not open in PipeWire's graph here"

// A native PipeWire client (GStreamer's) playing a steady tone of `freq` at
// `amp` into `sink`, for `seconds` (0: until stopped). It makes the tone as it plays (a player reading a file in its
// audio thread, as pw-play does, runs late on a busy machine and leaves
// holes of its own).
std::string nativePlay(const std::string& sink, double freq, double amp, double seconds = 0) {
  const std::string count = seconds > 0 ? " num-buffers=" + std::to_string(static_cast<int>(seconds * kRate / 1024)) : "";
  return "gst-launch-1.0 -q audiotestsrc is-live=true samplesperbuffer=1024" + count +
         " freq=" + std::to_string(freq) + " volume=" + std::to_string(amp) +
         " ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! pipewiresink target-object=" + sink;
}

// A program's tone comes as the server's own recorder of what the sink
// plays has it: as loud, with no gap the recorder has not (a player that
// runs late is missing from the sink's sum as from the capture's), and with
// nothing of any other program's sound or the mixer's own, its process
// tree's or its own playback streams' (isolation of 110 dB and more).
// Native PipeWire clients and libpulse clients alike, one or everything.
TEST(AppCapture, InTheGraphMatchesTheServersOwnRecorder) {
  SORV_NEED_GRAPH();
  constexpr double kAmp = 0.25;
  constexpr double kNative = 440, kPulse = 1000, kMixer = 2900;
  struct Case {
    const char* name;
    int program;  // 0: the native client, 1: the libpulse client, -1: everything
    std::vector<double> present, absent;
  };
  const Case cases[] = {
      {"native client", 0, {kNative}, {kPulse, kToneOwn, kMixer}},
      {"libpulse client", 1, {kPulse}, {kNative, kToneOwn, kMixer}},
      {"everything", -1, {kNative, kPulse}, {kToneOwn, kMixer}},
  };
  testsupport::NullSink sink("graph");
  const auto startNative = [&] { return std::make_unique<Program>("exec " + nativePlay(sink.name, kNative, kAmp)); };
  const auto startLibpulse = [&] {
    return std::make_unique<Program>("exec " + play(sink.name), std::vector<std::vector<float>>{testsupport::sine(kPulse, kAmp, 60)});
  };
  auto native = startNative();
  auto libpulse = startLibpulse();
  testsupport::Player own(sink.name, testsupport::sine(kToneOwn, kAmp, 60));
  auto mixer = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(mixer) << mixer.error().text;
  testsupport::ToneSource mixerTone{kMixer, kAmp};
  pulse::DeviceConfig out;
  out.id = pulse::DeviceID::fromName(sink.name);
  out.dataCallback = &testsupport::ToneSource::play;
  out.user = &mixerTone;
  auto bus = (*mixer)->initDevice(out);
  ASSERT_TRUE(bus) << bus.error().text;
  ASSERT_TRUE((*bus)->start());
  // Every program plays before the first case. A player starts late on a
  // busy machine, and now and then one never gets going: a player not heard
  // for 5 s is started again (it is the fixture, not what is tested).
  std::map<double, Clock::time_point> lastHeard{{kNative, Clock::now()}, {kPulse, Clock::now()}};
  bool all = false;
  for (const auto until = Clock::now() + 30s; !all && Clock::now() < until;) {
    Reference now(sink.name);
    const auto t = now.take(0.5);
    all = true;
    for (auto& [f, heard] : lastHeard) {
      if (t->seconds() >= 0.5 && dB(t->amplitude(f, 0.5)) > kCarried) {
        heard = Clock::now();
      } else {
        all = false;
      }
      if (Clock::now() - heard > 5s) {
        (f == kNative ? native : libpulse) = f == kNative ? startNative() : startLibpulse();
        heard = Clock::now();
      }
    }
  }
  ASSERT_TRUE(all) << "the players were not heard within 30 s";
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Reference ref(sink.name);
    Take take(4);
    Capture cap(tc.program < 0 ? -1 : (tc.program == 0 ? native->pid() : libpulse->pid()), take);
    ASSERT_TRUE(cap.c);
    ASSERT_TRUE(take.waitFor(1));
    const auto under = cap.c->underruns();
    ASSERT_TRUE(take.waitFor(3));
    const std::int64_t missed = cap.c->underruns() - under;
    const auto heard = ref.take(3);
    ASSERT_GE(heard->seconds(), 3);
    for (double f : tc.present) {
      // As loud (the recorder's own losses make it read lower, never ours).
      EXPECT_GT(dB(take.amplitude(f, 3, 1)), dB(heard->amplitude(f, 3, 1)) - 0.5) << f << " Hz";
      EXPECT_LE(gapWindows(take, f, kAmp, 1, 3), gapWindows(*heard, f, kAmp, 1, 3) + emptyCycleWindows(2, missed))
          << f << " Hz, " << missed << " cycles missed";
    }
    for (double f : tc.absent) EXPECT_LT(below(take, f, tc.present[0], 0, 1, 3), -110) << f << " Hz";
  }
  (*bus)->stop();
}

// The capture follows streams that begin after it started and end: the
// chosen program's first stream a moment after the capture began, then a
// stream of another client library when that one ended; for everything, a
// program started after the capture.
TEST(AppCapture, InTheGraphFollowsStreamsThatBeginAndEnd) {
  SORV_NEED_GRAPH();
  constexpr double kFirst = 700, kSecond = 1300;
  testsupport::NullSink sink("graphLate");
  const std::vector<std::vector<float>> files{testsupport::sine(kSecond, 0.25, 30)};
  const std::string script = "sleep 0.5; " + nativePlay(sink.name, kFirst, 0.25, 1.5) +
                             "; exec " + play(sink.name);
  for (const bool everything : {false, true}) {
    SCOPED_TRACE(everything ? "everything" : "one program");
    std::unique_ptr<Program> program;
    if (!everything) program = std::make_unique<Program>(script, files);
    Take take(5.5);
    Capture cap(everything ? -1 : program->pid(), take);
    ASSERT_TRUE(cap.c);
    if (everything) program = std::make_unique<Program>(script, files);
    ASSERT_TRUE(take.waitFor(5));
    double firstLevel = 0;
    for (double end = 0.5; end <= 4; end += 0.25) firstLevel = std::max(firstLevel, take.amplitude(kFirst, end, 0.25));
    EXPECT_GT(dB(firstLevel), kCarried);
    EXPECT_GT(dB(take.amplitude(kSecond, 5)), kCarried);
    EXPECT_EQ(cap.c->streams(), 1);
  }
}

// Whatever the sink's channels, the capture takes a stereo program's left
// and right as they were played: from the fronts of a wider sink (not the
// upmix the graph adds to its other channels), from the one channel of a
// mono sink into both. Each side as loud as the sink's own fronts have it
// over the same time.
TEST(AppCapture, InTheGraphTakesLeftAndRightFromAnySink) {
  SORV_NEED_GRAPH();
  constexpr double kLeft = 440, kRight = 1000, kAmp = 0.25;
  constexpr double kFrom = 1, kTo = 3.5;
  struct Case {
    const char* name;
    int channels;
    std::string map;
  };
  const Case cases[] = {{"stereo", 2, "front-left,front-right"}, {"5.1", 6, "surround-51"}, {"mono", 1, "mono"}};
  std::vector<float> stereo = testsupport::sine(kLeft, kAmp, 30);
  const std::vector<float> right = testsupport::sine(kRight, kAmp, 30);
  for (std::size_t i = 1; i < stereo.size(); i += 2) stereo[i] = right[i];
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string name = testsupport::uniqueName("layout");
    testsupport::Module sink("module-null-sink sink_name=" + name + " rate=48000 channels=" +
                             std::to_string(tc.channels) + " channel_map=" + tc.map);
    ASSERT_TRUE(sink.loaded());
    Program program("exec " + play(name), {stereo});
    for (int i = 0; i < 600 && testsupport::sinkInputOf(program.pid()) < 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(testsupport::sinkInputOf(program.pid()), 0) << "the player did not start within 30 s";
    Reference ref(name, tc.channels, tc.map);
    Take take(kTo + 0.5);
    Capture cap(program.pid(), take);
    ASSERT_TRUE(cap.c);
    ASSERT_TRUE(take.waitFor(kTo));
    const auto heard = ref.take(kTo);
    ASSERT_GE(heard->seconds(), kTo);
    // The sides that carry each tone: both on a mono sink.
    const std::vector<std::pair<double, int>> carried =
        tc.channels == 1 ? std::vector<std::pair<double, int>>{{kLeft, 0}, {kLeft, 1}, {kRight, 0}, {kRight, 1}}
                         : std::vector<std::pair<double, int>>{{kLeft, 0}, {kRight, 1}};
    for (const auto& [f, side] : carried) {
      const double sinkHas = dB(typicalLevel(*heard, f, side, kFrom, kTo));
      EXPECT_GT(sinkHas, -40) << f << " Hz, side " << side << ": the sink did not play it";
      EXPECT_GT(dB(typicalLevel(take, f, side, kFrom, kTo)), sinkHas - 0.5) << f << " Hz, side " << side;
    }
    if (tc.channels == 1) {
      // The program's own downmix, the same on both sides.
      for (double f : {kLeft, kRight})
        EXPECT_NEAR(dB(take.amplitude(f, kTo, 1, 0)), dB(take.amplitude(f, kTo, 1, 1)), 0.01) << f << " Hz";
    } else {
      EXPECT_LT(below(take, kRight, kLeft, 0, kFrom, kTo), -100);
      EXPECT_LT(below(take, kLeft, kRight, 1, kFrom, kTo), -100);
    }
  }
}

}  // namespace

namespace {

// The list offers the programs playing on the default output whatever
// client library they use: a native PipeWire client names its process only
// through its client (the server's record), a libpulse client through its
// stream.
TEST(AppCapture, ListsNativeAndLibpulsePrograms) {
  SORV_NEED_SOUND_SERVER();
  if (const char* s = std::getenv("SORV_SOUND_SERVER"); !s || std::string(s) != "pipewire")
    GTEST_SKIP() << "the test sound server is not PipeWire";
  const std::string was = testsupport::sh("pactl get-default-sink");
  testsupport::NullSink out("list");
  testsupport::sh("pactl set-default-sink " + out.name);
  // Once the server reports it (PipeWire's session manager applies it).
  for (int i = 0; i < 500 && testsupport::sh("pactl get-default-sink").find(out.name) != 0; ++i)
    std::this_thread::sleep_for(20ms);
  Program native("exec " + nativePlay(out.name, kToneA, 0.1));
  Program libpulse("exec " + play(out.name), {testsupport::sine(kToneB, 0.1, 30)});
  auto ctx = engine::Context::NewContext(testsupport::deviceLayer());
  ASSERT_TRUE(ctx) << ctx.error().text;
  const auto listed = [&](int pid, const std::string& name) {
    const auto apps = engine::SCKApps(**ctx);
    return std::find(apps.begin(), apps.end(), engine::SCKApp{pid, name}) != apps.end();
  };
  for (int i = 0; i < 100 && !(listed(native.pid(), "gst-launch-1.0") && listed(libpulse.pid(), "pacat")); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(listed(native.pid(), "gst-launch-1.0"));
  EXPECT_TRUE(listed(libpulse.pid(), "pacat"));
  testsupport::sh("pactl set-default-sink " + was);
}

}  // namespace
