// Application capture in PipeWire's graph, on the test server run as
// PipeWire (scripts/testenv.sh DIR pipewire; skipped elsewhere): what it
// does to the graph (only its own links, gone with it, however it ends),
// and what it delivers while a captured stream is corked. The graph is read
// with pw-dump, as a patchbay shows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse/context.h"
#include "platform/pulse/device.h"
#include "platform/pulse/pw_app_capture.h"
#include "support/paths.h"
#include "support/pulse_env.h"
#include "support/tone_take.h"

namespace {

using namespace std::chrono_literals;
using testsupport::dB;
using Take = testsupport::ToneTake;

#define SORV_NEED_PIPEWIRE()                                                        \
  SORV_NEED_SOUND_SERVER();                                                         \
  if (const char* s = std::getenv("SORV_SOUND_SERVER"); !s || std::string(s) != "pipewire") \
  GTEST_SKIP() << "the test sound server is not PipeWire"

constexpr double kTone = 440, kAmp = 0.25;
// A tone counts as carried within 6 dB of its level: a busy machine may
// drop a block of the player's in the window; a tone not carried reads far
// below.
const double kCarried = dB(kAmp) - 6;

// The graph's objects. pw-dump follows a snapshot with further arrays for
// objects that changed while it dumped (an object with "info": null went):
// the last word on each object holds.
nlohmann::json graph() {
  std::istringstream in(testsupport::sh("pw-dump"));
  std::map<int, nlohmann::json> byId;
  for (nlohmann::json part; in >> std::ws && in.peek() != EOF && (in >> part);) {
    for (auto& o : part) {
      if (o.contains("info") && o["info"].is_null()) byId.erase(o.value("id", -1));
      else byId[o.value("id", -1)].merge_patch(o);
    }
  }
  nlohmann::json out = nlohmann::json::array();
  for (auto& [id, o] : byId) out.push_back(std::move(o));
  return out;
}

const nlohmann::json& propsOf(const nlohmann::json& o) {
  static const nlohmann::json none = nlohmann::json::object();
  return o.contains("info") && o["info"].contains("props") ? o["info"]["props"] : none;
}

// One link of the graph.
struct GraphLink {
  int from = -1, to = -1;  // output and input node
  bool linger = true;
};

std::vector<GraphLink> links(const nlohmann::json& g) {
  std::vector<GraphLink> out;
  for (const auto& o : g) {
    if (o["type"] != "PipeWire:Interface:Link") continue;
    const auto& p = propsOf(o);
    out.push_back({o["info"]["output-node-id"].get<int>(), o["info"]["input-node-id"].get<int>(),
                   p.value("object.linger", true)});
  }
  return out;
}

// The node of `media.class` whose process (as the node names it) is `pid`; -1 when none.
int nodeOf(const nlohmann::json& g, const std::string& cls, int pid) {
  for (const auto& o : g) {
    const auto& p = propsOf(o);
    if (o["type"] == "PipeWire:Interface:Node" && p.value("media.class", "") == cls &&
        p.value("application.process.id", 0) == pid)
      return o["id"].get<int>();
  }
  return -1;
}

// The node named `name`; -1 when none.
int nodeNamed(const nlohmann::json& g, const std::string& name) {
  for (const auto& o : g) {
    if (o["type"] == "PipeWire:Interface:Node" && propsOf(o).value("node.name", "") == name) return o["id"].get<int>();
  }
  return -1;
}

// The graph's links as "from->to" pairs (for failure messages).
std::string linkText(const nlohmann::json& g) {
  std::string out;
  for (const auto& l : links(g)) out += std::to_string(l.from) + "->" + std::to_string(l.to) + " ";
  return out;
}

// Waits (at most 5 s) until `pred` holds for the graph; the last graph read.
template <class Pred>
nlohmann::json graphWhen(Pred pred) {
  nlohmann::json g = graph();
  for (int i = 0; i < 100 && !pred(g); ++i) {
    std::this_thread::sleep_for(50ms);
    g = graph();
  }
  return g;
}

void collect(void* user, float*, const float* in, std::uint32_t frames) { Take::collect(user, in, frames); }

// A stream of the captured program that is corked (libpulse) or made
// inactive (a native client: what the pulse server does on a cork) reads
// as silence while it is, not as the last thing it played, and comes back
// when it plays again.
TEST(PwAppCapture, ACorkedStreamIsSilentUntilItPlaysAgain) {
  SORV_NEED_PIPEWIRE();
  testsupport::NullSink sink("cork");
  // The mixer's process tree is another one here: the test's own streams
  // stand for a program's.
  testsupport::OtherProgram mixer("exec sleep 60");
  auto ctx = pulse::Context::init();
  ASSERT_TRUE(ctx) << ctx.error().text;
  ASSERT_EQ((*ctx)->layer(), pulse::Layer::Native);
  struct Case {
    const char* name;
    pulse::LayerChoice player;
  };
  for (const Case& tc :
       {Case{"libpulse stream", pulse::LayerChoice::Pulse}, Case{"native stream", pulse::LayerChoice::Auto}}) {
    SCOPED_TRACE(tc.name);
    auto playerCtx = pulse::Context::init(tc.player);
    ASSERT_TRUE(playerCtx) << playerCtx.error().text;
    // A program of the test's own, so that corking it is in the test's hands.
    testsupport::ToneSource tone{kTone, kAmp};
    pulse::DeviceConfig pc;
    pc.id = pulse::DeviceID::fromName(sink.name);
    pc.dataCallback = &testsupport::ToneSource::play;
    pc.user = &tone;
    auto player = pulse::Device::init(**playerCtx, pc);
    ASSERT_TRUE(player) << player.error().text;
    ASSERT_TRUE((*player)->start());

    Take take(6);
    pulse::PwAppCaptureConfig cfg;
    cfg.pid = ::getpid();
    cfg.self = mixer.pid();
    cfg.periodFrames = 480;
    cfg.data = &collect;
    cfg.user = &take;
    auto cap = pulse::PwAppCapture::start(**ctx, cfg);
    ASSERT_TRUE(cap) << cap.error().text;
    for (int i = 0; i < 200 && (*cap)->streams() < 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ((*cap)->streams(), 1);
    ASSERT_TRUE(take.waitFor(take.seconds() + 1));
    EXPECT_GT(dB(take.amplitude(kTone, take.seconds(), 0.5)), kCarried) << "playing";

    (*player)->stop();
    const double corked = take.seconds();
    ASSERT_TRUE(take.waitFor(corked + 1));
    // What was under way when it corked has gone by after a cycle or two.
    const auto from = static_cast<std::size_t>((corked + 0.3) * 48000) * 2;
    const auto to = static_cast<std::size_t>((corked + 1) * 48000) * 2;
    float peak = 0;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(take.buf[i]));
    EXPECT_EQ(peak, 0.0f) << "corked";

    ASSERT_TRUE((*player)->start());
    const double again = take.seconds();
    ASSERT_TRUE(take.waitFor(again + 1));
    EXPECT_GT(dB(take.amplitude(kTone, again + 1, 0.5)), kCarried) << "playing again";
    EXPECT_EQ((*cap)->streams(), 1);
    (*cap)->stop();
    (*player)->stop();
  }
}

// The capture's node is linked only by the capture itself, to the
// program's ports (the session manager leaves it alone), and the links are
// the capture connection's own (object.linger false): a stop removes them,
// and so does the end of the process that made them, killed without a
// word.
TEST(PwAppCapture, LinksOnlyTheProgramsPortsAndTheLinksEndWithIt) {
  SORV_NEED_PIPEWIRE();
  testsupport::NullSink sink("own");
  testsupport::OtherProgram program("exec " + testsupport::playCommand(sink.name, "{0}", 48000, 200),
                                    {testsupport::sine(kTone, kAmp, 60)});
  struct Case {
    const char* name;
    bool kill;  // the capture's process is killed instead of stopping it
  };
  for (const Case& tc : {Case{"stopped", false}, Case{"killed", true}}) {
    SCOPED_TRACE(tc.name);
    // Killed: the capture runs in a program of its own.
    std::unique_ptr<testsupport::OtherProgram> child;
    std::unique_ptr<pulse::Context> ctx;
    std::unique_ptr<pulse::PwAppCapture> cap;
    Take take(60);
    int capturer = ::getpid();
    if (tc.kill) {
      child = std::make_unique<testsupport::OtherProgram>("exec " + testsupport::binaryDir() +
                                                          "/tests/pulse/pw_capture_child " +
                                                          std::to_string(program.pid()) + " > /dev/null");
      capturer = child->pid();
    } else {
      auto c = pulse::Context::init();
      ASSERT_TRUE(c) << c.error().text;
      ctx = std::move(*c);
      pulse::PwAppCaptureConfig cfg;
      cfg.pid = program.pid();
      cfg.data = &collect;
      cfg.user = &take;
      auto made = pulse::PwAppCapture::start(*ctx, cfg);
      ASSERT_TRUE(made) << made.error().text;
      cap = std::move(*made);
    }
    int programNode = -1, ours = -1;
    auto linked = [&](const nlohmann::json& g) {
      programNode = nodeOf(g, "Stream/Output/Audio", program.pid());
      ours = nodeOf(g, "Stream/Input/Audio", capturer);
      int n = 0;
      for (const auto& l : links(g)) n += l.to == ours && l.from == programNode;
      return n == 2;
    };
    auto g = graphWhen(linked);
    ASSERT_TRUE(linked(g)) << "program " << programNode << ", capture " << ours << ": " << linkText(g);
    for (const auto& l : links(g)) {
      if (l.to != ours) continue;
      EXPECT_EQ(l.from, programNode) << linkText(g);
      EXPECT_FALSE(l.linger);
    }

    if (tc.kill) {
      ::kill(capturer, SIGKILL);
    } else {
      cap->stop();
    }
    const auto ours_gone = [&](const nlohmann::json& gr) {
      for (const auto& l : links(gr)) {
        if (l.to == ours) return false;
      }
      return true;
    };
    g = graphWhen(ours_gone);
    EXPECT_TRUE(ours_gone(g)) << linkText(g);
    // The program still plays to its sink.
    const int sinkNode = nodeNamed(g, sink.name);
    int toSink = 0;
    for (const auto& l : links(g)) toSink += l.from == programNode && l.to == sinkNode;
    EXPECT_EQ(toSink, 2) << linkText(g);
  }
}

}  // namespace
