// A sound server that hangs (its processes stopped, its sockets open) while
// the watchdog runs in real time: every server round trip then lasts until
// its time limit, and none may hold up the engine's other callers. Channels
// capture the loopback of the private server's own sink, an application
// channel captures a program, bus 0 and the cue play on the sink and bus 2
// on two channels of a four-channel sink (a shared device); while the
// server is stopped, a page-like caller keeps calling the engine and the
// device lists, and the user adds, changes and removes strips: every call
// returns within 250 ms, or, when it needs the server, within its own
// single limit (not that limit once more for each task it queues behind,
// the watchdog reopening one device after another). Once the server runs
// again every device must come back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/app_capture.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/device_work.h"
#include "engine/engine_settings.h"
#include "engine/levels.h"
#include "engine/power.h"
#include "engine/shutdown.h"
#include "engine/snapshots.h"
#include "engine/watchdog.h"
#include "platform/pulse/app_streams.h"
#include "server_engine.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Secs = std::chrono::duration<double>;
using testsupport::idOf;

// The longest any engine call may wait while the server hangs.
constexpr auto kCallLimit = 250ms;
// The server stays stopped until the watchdog has taken out every capture
// it stalled (one that delivers nothing for 2 s counts as dead), and at
// least this long, so the user's changes below meet it hung too.
constexpr auto kHang = 6s;

struct Probe {
  const char* name;
  std::function<void()> call;
};

// How long one call took, timed.
double timed(const std::function<void()>& call) {
  const auto t0 = Clock::now();
  call();
  return Secs(Clock::now() - t0).count();
}

// Calls each probe in turn until stopped, noting the longest call of each.
class Prober {
 public:
  explicit Prober(std::vector<Probe> probes) : probes_(std::move(probes)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        for (const auto& p : probes_) {
          const double s = timed(p.call);
          std::lock_guard lk(mu_);
          longest_[p.name] = std::max(longest_[p.name], s);
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~Prober() { finish(); }
  std::map<std::string, double> finish() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    std::lock_guard lk(mu_);
    return longest_;
  }

 private:
  std::vector<Probe> probes_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, double> longest_;
  std::thread thread_;
};

void figure(const std::string& what, double secs) {
  const char* server = std::getenv("SORV_SOUND_SERVER");
  const char* layer = std::getenv("SORV_TEST_LAYER");
  std::printf("[figure] %s on %s%s: %.2f s\n", what.c_str(), server ? server : "pulseaudio",
              layer ? " (libpulse)" : "", secs);
}

// The capture devices of the channels now (nullptr: none).
std::vector<const pulse::Device*> captures(engine::Engine& e, const std::vector<std::int64_t>& ids) {
  std::lock_guard lk(e.mu);
  std::vector<const pulse::Device*> out;
  for (auto id : ids) out.push_back(e.channels.at(id)->capture.get());
  return out;
}

// Every device of the mix runs again.
bool allUp(engine::Engine& e, const std::vector<std::int64_t>& ids) {
  std::lock_guard lk(e.mu);
  for (auto id : ids) {
    const auto& cap = e.channels.at(id)->capture;
    if (!cap || !cap->started()) return false;
  }
  const auto& bus = e.buses[0]->playback;
  const auto& cue = e.cue->playback;
  return e.busUp[0].load() && bus && bus->started() && cue && cue->started();
}

// A private server of the environment's kind, reached by a context on the
// layer the tests ask for, and an engine on it.
struct PrivateMix {
  testsupport::PrivateServer server{testsupport::environmentServerKind()};
  std::optional<testsupport::ServerEnv> env;
  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::Engine> e;

  // False (with a failure noted) when the server or the context did not come up.
  bool start() {
    if (!server.start()) {
      ADD_FAILURE() << "the private server did not start";
      return false;
    }
    env.emplace(server);
    auto c = engine::Context::NewContext(testsupport::deviceLayer());
    if (!c) {
      ADD_FAILURE() << c.error().text;
      return false;
    }
    ctx = std::move(*c);
    // On PipeWire the devices open in its graph unless libpulse is forced.
    const bool native = !server.pipewireDir().empty() && testsupport::deviceLayer() == pulse::LayerChoice::Auto;
    EXPECT_EQ(ctx->layer(), native ? pulse::Layer::Native : pulse::Layer::Pulse) << ctx->layerWhy();
    e = engine::NewEngine(ctx.get());
    return true;
  }
  // The engine goes before its context.
  ~PrivateMix() { e.reset(); }
};

void runHung(int channels) {
  PrivateMix mix;
  ASSERT_TRUE(mix.start());
  auto& server = mix.server;
  auto& e = mix.e;
  auto& ctx = *mix.ctx;
  const std::string own = idOf("sov_own");
  testsupport::Module quad("module-null-sink sink_name=sov_quad channels=4 rate=48000 format=float32le");

  engine::BusConfig b;
  b.deviceId = own;
  ASSERT_TRUE(engine::SetBus(*e, b));
  engine::CueConfig cue;
  cue.deviceId = own;
  ASSERT_TRUE(engine::SetCue(*e, cue));
  engine::ChannelConfig ch;
  ch.deviceId = own;
  ch.isLoopback = true;
  ch.busAssignments = {0};
  std::vector<std::int64_t> ids;
  for (int i = 0; i < channels; ++i) ids.push_back(*engine::AddChannel(*e, ch));
  // A program's capture (this one's, which plays nothing) and a bus on
  // channels 3 and 4 of the four-channel sink.
  engine::ChannelConfig app;
  app.sckPid = getpid();
  app.sckAppName = pulse::processName(getpid());
  app.busAssignments = {0};
  const auto appId = *engine::AddChannel(*e, app);
  ASSERT_TRUE(e->channels.at(appId)->app);
  engine::BusConfig shared;
  shared.index = 2;
  shared.deviceId = idOf("sov_quad");
  shared.outChan = 2;
  ASSERT_TRUE(engine::SetBus(*e, shared));
  ASSERT_TRUE(e->buses[2]->sharedOut);
  ASSERT_TRUE(allUp(*e, ids));
  const auto before = captures(*e, ids);
  auto stopWatchdog = engine::StartWatchdog(*e);

  // What the page and the remote control call all the time.
  engine::ChannelConfig faded = ch;
  faded.id = ids[0];
  engine::BusConfig busFaded = b;
  engine::ChannelConfig appFaded = app;
  appFaded.id = appId;
  engine::BusConfig sharedFaded = shared;
  Prober prober({
      {"Levels", [&] { (void)engine::Levels(*e); }},
      {"XrunStats", [&] { (void)engine::XrunStats(*e); }},
      {"PowerState", [&] { (void)engine::PowerState(*e); }},
      {"ChannelConfigSnapshot", [&] { (void)engine::ChannelConfigSnapshot(*e, ids[0]); }},
      {"UpdateChannel fader", [&] {
         faded.faderDB = faded.faderDB == 0 ? -3 : 0;
         (void)engine::UpdateChannel(*e, faded);
       }},
      {"SetBus fader", [&] {
         busFaded.faderDB = busFaded.faderDB == 0 ? -3 : 0;
         (void)engine::SetBus(*e, busFaded);
       }},
      {"UpdateChannel fader, application channel", [&] {
         appFaded.faderDB = appFaded.faderDB == 0 ? -3 : 0;
         (void)engine::UpdateChannel(*e, appFaded);
       }},
      {"SetBus fader, shared device", [&] {
         sharedFaded.faderDB = sharedFaded.faderDB == 0 ? -3 : 0;
         (void)engine::SetBus(*e, sharedFaded);
       }},
  });
  // The calls that need the server: each within its own limit, once.
  const double openLimit = Secs(engine::kOpenBudget).count() + Secs(kCallLimit).count();
  const double queryLimit = Secs(pulse::kQueryLimit).count() + Secs(kCallLimit).count();
  std::mutex needMu;
  std::map<std::string, std::pair<double, double>> needing;  // name -> longest, limit
  const auto need = [&](const std::string& name, double limit, const std::function<void()>& call) {
    const double s = timed(call);
    std::lock_guard lk(needMu);
    auto& [longest, lim] = needing[name];
    longest = std::max(longest, s);
    lim = limit;
  };
  // The page's device lists every 4 s, and the application list.
  std::atomic<bool> listing{true};
  std::thread lists([&] {
    while (listing.load()) {
      need("OutputDevices", queryLimit, [&] { (void)ctx.OutputDevices(); });
      need("InputDevices", queryLimit, [&] { (void)ctx.InputDevices(); });
      need("SCKApps", queryLimit, [&] { (void)engine::SCKApps(ctx); });
      need("defaultOutputName", queryLimit, [&] { (void)ctx.defaultOutputName(); });
      std::this_thread::sleep_for(100ms);
    }
  });

  server.pause();
  const auto hungAt = Clock::now();
  // The user changes the mix meanwhile: each of these needs the server and
  // may wait for it, but not hold up the calls above; the server stays hung
  // until the last of them has returned.
  bool userDone = false;
  std::thread user([&] {
    std::this_thread::sleep_for(3s);
    base::Result<std::int64_t> added = base::Error{"not added"}, addedApp = base::Error{"not added"};
    need("AddChannel", openLimit, [&] { added = engine::AddChannel(*e, ch); });
    need("AddChannel, application", openLimit, [&] { addedApp = engine::AddChannel(*e, app); });
    if (!added || !addedApp) return;
    engine::ChannelConfig moved = ch;
    moved.id = *added;
    moved.isLoopback = false;
    moved.deviceId = "";
    need("UpdateChannel to another device", openLimit, [&] { (void)engine::UpdateChannel(*e, moved); });
    engine::BusConfig second = b;
    second.index = 1;
    need("SetBus, new bus", openLimit, [&] { (void)engine::SetBus(*e, second); });
    engine::BusConfig sharedToo = shared;
    sharedToo.index = 3;
    sharedToo.outChan = 0;
    need("SetBus, shared device", openLimit, [&] { (void)engine::SetBus(*e, sharedToo); });
    second.deviceId = "";
    need("SetBus to another device", openLimit, [&] { (void)engine::SetBus(*e, second); });
    engine::CueConfig cueMoved = cue;
    cueMoved.deviceId = idOf("sov_quad");
    need("SetCue to another device", openLimit, [&] { (void)engine::SetCue(*e, cueMoved); });
    need("SetCue back", openLimit, [&] { (void)engine::SetCue(*e, cue); });
    need("SCKSupported", Secs(pulse::kConnectLimit).count() + Secs(kCallLimit).count(),
         [&] { (void)engine::SCKSupported(); });
    need("RemoveChannel", Secs(kCallLimit).count(), [&] { engine::RemoveChannel(*e, *added); });
    need("RemoveChannel, application", Secs(kCallLimit).count(), [&] { engine::RemoveChannel(*e, *addedApp); });
    need("RemoveBus", Secs(kCallLimit).count(), [&] { engine::RemoveBus(*e, 1); });
    need("RemoveBus, shared device", Secs(kCallLimit).count(), [&] { engine::RemoveBus(*e, 3); });
    userDone = true;
  });
  auto allTakenOut = [&] {
    const auto now = captures(*e, ids);
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i] == before[i]) return false;
    }
    return true;
  };
  bool takenOut = false;
  while (!(takenOut = allTakenOut()) && Clock::now() - hungAt < 60s) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_until(hungAt + kHang);
  user.join();
  figure(std::to_string(channels) + " channels: server hung", Secs(Clock::now() - hungAt).count());
  server.resume();
  const auto resumedAt = Clock::now();
  double back = -1;
  while (Clock::now() - resumedAt < 60s) {
    if (allUp(*e, ids)) {
      back = Secs(Clock::now() - resumedAt).count();
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  const auto longest = prober.finish();
  listing.store(false);
  lists.join();
  stopWatchdog();

  EXPECT_TRUE(takenOut) << "the watchdog kept the stalled captures";
  EXPECT_GE(back, 0) << "not every device came back";
  figure(std::to_string(channels) + " channels: every device back after the server resumed", back);
  for (const auto& [name, secs] : longest) {
    figure(std::to_string(channels) + " channels: longest " + name, secs);
    EXPECT_LE(secs, Secs(kCallLimit).count()) << name;
  }
  EXPECT_TRUE(userDone) << "the user's changes stopped short";
  for (const auto& [name, timing] : needing) {
    figure(std::to_string(channels) + " channels: longest " + name, timing.first);
    EXPECT_LE(timing.first, timing.second) << name;
  }
  engine::Shutdown(*e);
}

TEST(LiveServer, AHungServerHoldsUpNoEngineCall) {
  SORV_NEED_SOUND_SERVER();
  for (int channels : {1, 8}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    runHung(channels);
  }
}

// Recording streams of this process on the server now.
int ourRecordings() {
  int n = 0;
  for (const auto& s : testsupport::pactlJson("list source-outputs")) {
    const auto& p = s["properties"];
    for (const char* key : {"pipewire.sec.pid", "application.process.id"}) {
      if (p.contains(key) && p[key] == std::to_string(getpid())) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// A change that comes while the self-heal's reopening of a channel waits
// for the server (held up here by stopping the server for a moment): the
// channel never gets the device opened for what it was before; the change
// has its way and the device opened for nothing is closed.
TEST(LiveServer, AChangeWhileADeviceOpensGetsNoStaleDevice) {
  SORV_NEED_SOUND_SERVER();
  PrivateMix mix;
  ASSERT_TRUE(mix.start());
  engine::Engine& e = *mix.e;
  engine::ChannelConfig loop;
  loop.deviceId = idOf("sov_own");
  loop.isLoopback = true;
  const struct {
    const char* what;
    std::function<void(engine::ChannelConfig)> change;  // given the channel's record
    bool kept;       // the channel still exists
    int recordings;  // streams recording at the end
  } cases[] = {
      {"removed", [&](engine::ChannelConfig c) { engine::RemoveChannel(e, c.id); }, false, 0},
      {"set to no device",
       [&](engine::ChannelConfig c) {
         c.deviceId = "none";
         c.isLoopback = false;
         (void)engine::UpdateChannel(e, c);
       },
       true, 0},
      {"moved to the default input",
       [&](engine::ChannelConfig c) {
         c.deviceId = "";
         c.isLoopback = false;
         (void)engine::UpdateChannel(e, c);
       },
       true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine::ChannelConfig cfg = loop;
    cfg.id = *engine::AddChannel(e, loop);
    mix.server.pause();
    std::thread heal([&] { engine::RestartStreams(e); });
    // The reopening holds the device lock while it waits for the server.
    const auto t0 = Clock::now();
    while (e.devMu.try_lock()) {
      e.devMu.unlock();
      if (Clock::now() - t0 > 5s) break;
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(200ms);
    std::thread change([&] { c.change(cfg); });
    std::this_thread::sleep_for(200ms);
    mix.server.resume();
    heal.join();
    change.join();
    {
      std::lock_guard lk(e.mu);
      ASSERT_EQ(e.channels.count(cfg.id), c.kept ? 1u : 0u);
      if (c.kept) {
        const auto& cap = e.channels.at(cfg.id)->capture;
        ASSERT_EQ(cap != nullptr, c.recordings > 0);
        if (cap) {
          EXPECT_FALSE(cap->config().id) << "the device opened for the loopback";
        }
      }
    }
    // The server hears of a closed stream a moment later.
    const auto t1 = Clock::now();
    while (ourRecordings() != c.recordings && Clock::now() - t1 < 5s) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ourRecordings(), c.recordings);
    engine::RemoveChannel(e, cfg.id);
  }
}

}  // namespace
