// The remote control's engine seam over the real engine: targets in the
// engine's order, edits through copies, errors, and events to the page.
#include "app/control_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/control/control_apply.h"
#include "base/clock.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"
#include "engine/engine.h"
#include "engine/snapshots.h"
#include "support/pulse_env.h"

namespace {

using nlohmann::json;

TEST(ControlEngine, WithoutEngineNothingIsReady) {
  app::DesktopApp a;
  app::AppControlEngine ce(a, base::systemClock());
  EXPECT_FALSE(ce.ready());
  EXPECT_TRUE(ce.channels().empty());
  EXPECT_TRUE(ce.buses().empty());
  EXPECT_EQ(ce.levels().buses[15], -120);
  const auto view = ce.tryView();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->channels.empty());
  auto r = ce.editChannel(1, [](app::FaderMute f) -> base::Result<app::FaderMute> { return f; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "engine not ready");
  ce.applied({"ch", 1, 0, false});  // no shell context: dropped
}

TEST(ControlEngine, EditsGoThroughTheEnginesOwnUpdates) {
  SORV_NEED_SOUND_SERVER();
  // Each run gets its own config directory under the temp path, named by the process id; the
  // settings the app writes at startup land there, and it is removed at the end.
  const auto dir = std::filesystem::temp_directory_path() / ("sorv-ctleng-" + std::to_string(::getpid()));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  app::TestShell shell;
  app::DesktopApp a;
  // The engine exists only after startup with a shell, which is also where events go; without it,
  // as the first test shows, nothing is ready.
  a.OnStartup(&shell);
  app::AppControlEngine ce(a, base::systemClock());
  ASSERT_TRUE(ce.ready());

  engine::BusConfig bus;
  // Index 3 rather than 0 shows that buses are reported and addressed by their own index, not by
  // position in the list.
  bus.index = 3;
  bus.deviceId = "none";
  bus.deviceName = "Kopfhörer";
  bus.faderDB = -3;
  ASSERT_TRUE(a.SetBus(bus).ok());
  engine::ChannelConfig ch;
  ch.deviceId = "none";
  ch.busAssignments = {3};
  // The EQ gains are there only so the mute edit can be shown to keep the rest of the record.
  ch.eqGains = {1, 2};
  for (const char* name : {"Mic", "Music"}) {
    ch.name = name;
    ASSERT_TRUE(a.AddChannel(ch).ok());
  }

  const auto chans = ce.channels();
  ASSERT_EQ(chans.size(), 2u);
  // Ids follow the order of adding, so "ch:2" below is "Music".
  EXPECT_EQ(chans[0].id, 1);
  EXPECT_EQ(chans[1].name, "Music");
  const auto buses = ce.buses();
  ASSERT_EQ(buses.size(), 1u);
  EXPECT_EQ(buses[0].index, 3);
  EXPECT_EQ(buses[0].device, "Kopfhörer");
  EXPECT_EQ(buses[0].faderDB, -3);
  // The same without waiting while the engine lock is free; nothing while
  // another thread holds it.
  const auto view = ce.tryView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->channels[1].name, "Music");
  EXPECT_EQ(view->buses[0].device, "Kopfhörer");
  {
    // The tryView runs on another thread because this one holds the mutex, and locking a
    // std::mutex again on the thread that holds it is undefined.
    std::lock_guard held(a.audioEngine()->mu);
    std::thread([&] { EXPECT_FALSE(ce.tryView()); }).join();
  }

  // The whole path of a remote mute and fader step.
  auto r = app::controlApply(ce, "ch:2", "mute", 0);
  ASSERT_TRUE(r.ok()) << r.error().text;
  auto snap = engine::ChannelConfigSnapshot(*a.audioEngine(), 2);
  EXPECT_TRUE(snap->mute);
  EXPECT_EQ(snap->eqGains, (std::vector<double>{1, 2})) << "the rest of the record stays";
  // "up" takes bus 3 from −3 dB to −2 dB, one dB.
  r = app::controlApply(ce, "bus:3", "up", 0);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(engine::BusConfigSnapshot(*a.audioEngine(), 3)->faderDB, -2.0);

  // Two strips: both sent, the second at the latest one gap after the first.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (shell.events().size() < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "control:applied");
  EXPECT_EQ(events[0].second, (json{{"kind", "ch"}, {"id", 2}, {"faderDB", 0.0}, {"mute", true}}));
  EXPECT_EQ(events[1].second, (json{{"kind", "bus"}, {"id", 3}, {"faderDB", -2.0}, {"mute", false}}));

  struct Case {
    const char* target;
    const char* error;
  };
  for (Case c : {Case{"ch:9", "channel 9 not found"}, Case{"bus:5", "bus 5 not found"}}) {
    auto bad = app::controlApply(ce, c.target, "mute", 0);
    ASSERT_FALSE(bad.ok()) << c.target;
    EXPECT_EQ(bad.error().text, c.error);
  }
  // Failed actions add no event to the two already sent.
  EXPECT_EQ(shell.events().size(), 2u);
  a.OnShutdown(&shell);
  std::filesystem::remove_all(dir);
}

// Remote actions from four threads as fast as they go, on a channel and a
// bus, for a second: the page hears each strip's last state, and at most
// one event a strip for each gap the flood lasted, not one an action.
TEST(ControlEngine, AFloodOfActionsReachesThePageAsEachStripsLastState) {
  SORV_NEED_SOUND_SERVER();
  const auto dir = std::filesystem::temp_directory_path() / ("sorv-ctlflood-" + std::to_string(::getpid()));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  app::TestShell shell;
  app::DesktopApp a;
  a.OnStartup(&shell);
  app::AppControlEngine ce(a, base::systemClock());
  ASSERT_TRUE(ce.ready());
  engine::BusConfig bus;
  bus.deviceId = "none";
  ASSERT_TRUE(a.SetBus(bus).ok());
  engine::ChannelConfig ch;
  ch.deviceId = "none";
  ch.busAssignments = {0};
  ASSERT_TRUE(a.AddChannel(ch).ok());

  std::atomic<long> actions{0};
  const auto t0 = std::chrono::steady_clock::now();
  {
    // The jthreads join when this block ends, so the duration below covers the whole flood.
    std::vector<std::jthread> flood;
    for (int t = 0; t < 4; ++t) {
      flood.emplace_back([&, t] {
        for (int n = 0; std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1); ++n) {
          // Odd threads act on ch:1 and even ones on bus:0; two actions in three set the fader to
          // −(n mod 60), and every third is a mute. For example, n=4 sets −4 dB and n=3 mutes.
          if (app::controlApply(ce, t % 2 ? "ch:1" : "bus:0", n % 3 ? "set" : "mute", -(n % 60)).ok()) ++actions;
        }
      });
    }
  }
  const auto lasted = std::chrono::steady_clock::now() - t0;
  // Gives the payload of the latest event for the strip, or an empty json if none came.
  const auto last = [&](const char* kind, int id) {
    json found;
    for (const auto& [name, payload] : shell.events())
      if (payload["kind"] == kind && payload["id"] == id) found = payload;
    return found;
  };
  const auto engineState = [&](const char* kind, int id) {
    // Each list holds exactly one strip, so index 0 is the one wanted.
    const auto c = std::string(kind) == "ch" ? ce.channels()[0].faderDB : ce.buses()[0].faderDB;
    const auto m = std::string(kind) == "ch" ? ce.channels()[0].mute : ce.buses()[0].mute;
    return json{{"kind", kind}, {"id", id}, {"faderDB", c}, {"mute", m}};
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The last state of each strip arrives only after a gap, so the test waits until the newest
  // event of both strips matches the engine.
  while ((last("ch", 1) != engineState("ch", 1) || last("bus", 0) != engineState("bus", 0)) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(last("ch", 1), engineState("ch", 1));
  EXPECT_EQ(last("bus", 0), engineState("bus", 0));
  const auto events = static_cast<long>(shell.events().size());
  // Per strip there is at most one event per gap, plus two for the send at the start and the flush
  // at the end, and there are two strips. If the flood lasted ten gaps, at most 2·(10+2) = 24
  // events are allowed.
  EXPECT_LE(events, 2 * (lasted / app::ControlEvents::kGap + 2)) << actions << " actions";
  a.OnShutdown(&shell);
  std::filesystem::remove_all(dir);
}

}  // namespace
