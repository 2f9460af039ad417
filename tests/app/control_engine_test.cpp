// The remote control's engine seam over the real engine: targets in the
// engine's order, edits through copies, errors, and events to the page.
#include "app/control_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/control/control_apply.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"
#include "engine/engine.h"
#include "engine/snapshots.h"
#include "support/pulse_env.h"

namespace {

using nlohmann::json;

TEST(ControlEngine, WithoutEngineNothingIsReady) {
  app::DesktopApp a;
  app::AppControlEngine ce(a);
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
  ce.emit("control:applied", json::object());  // no shell context: dropped
}

TEST(ControlEngine, EditsGoThroughTheEnginesOwnUpdates) {
  SORV_NEED_SOUND_SERVER();
  const auto dir = std::filesystem::temp_directory_path() / ("sorv-ctleng-" + std::to_string(::getpid()));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  app::TestShell shell;
  app::DesktopApp a;
  a.OnStartup(&shell);
  app::AppControlEngine ce(a);
  ASSERT_TRUE(ce.ready());

  engine::BusConfig bus;
  bus.index = 3;
  bus.deviceId = "none";
  bus.deviceName = "Kopfhörer";
  bus.faderDB = -3;
  ASSERT_TRUE(a.SetBus(bus).ok());
  engine::ChannelConfig ch;
  ch.deviceId = "none";
  ch.busAssignments = {3};
  ch.eqGains = {1, 2};
  for (const char* name : {"Mic", "Music"}) {
    ch.name = name;
    ASSERT_TRUE(a.AddChannel(ch).ok());
  }

  const auto chans = ce.channels();
  ASSERT_EQ(chans.size(), 2u);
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
    std::lock_guard held(a.audioEngine()->mu);
    std::thread([&] { EXPECT_FALSE(ce.tryView()); }).join();
  }

  // The whole path of a remote mute and fader step.
  auto r = app::controlApply(ce, "ch:2", "mute", 0);
  ASSERT_TRUE(r.ok()) << r.error().text;
  auto snap = engine::ChannelConfigSnapshot(*a.audioEngine(), 2);
  EXPECT_TRUE(snap->mute);
  EXPECT_EQ(snap->eqGains, (std::vector<double>{1, 2})) << "the rest of the record stays";
  r = app::controlApply(ce, "bus:3", "up", 0);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(engine::BusConfigSnapshot(*a.audioEngine(), 3)->faderDB, -2.0);

  const auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "control:applied");
  EXPECT_EQ(events[0].second["mute"], true);

  struct Case {
    const char* target;
    const char* error;
  };
  for (Case c : {Case{"ch:9", "channel 9 not found"}, Case{"bus:5", "bus 5 not found"}}) {
    auto bad = app::controlApply(ce, c.target, "mute", 0);
    ASSERT_FALSE(bad.ok()) << c.target;
    EXPECT_EQ(bad.error().text, c.error);
  }
  EXPECT_EQ(shell.events().size(), 2u);
  a.OnShutdown(&shell);
  std::filesystem::remove_all(dir);
}

}  // namespace
