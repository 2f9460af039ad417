/*
 * Tests desktop start-up and shut-down. A refused audio context prints one line and leaves neither
 * context nor engine, while a working one builds an engine on that context with default rate,
 * buffer and wake level, and closes the context at shut-down. Editor requests are checked through
 * the app, where they wait in a queue of eight behind the one being served, and through GuiQueue
 * directly. The file also checks the version string and which environment values turn the
 * self-tests on.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/desktop/gui_queue.h"
#include "app/self_tests.h"
#include "engine/bus_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "support/desktop_app.h"
#include "support/pulse_env.h"
#ifdef SORV_TEST_PLUGINS
#include "plugin_fixture.h"
#endif

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(AppStartup, AudioContextFailureStopsThere) {
  testsupport::ScopedEnv dead("PULSE_SERVER", testsupport::kDeadServer);
  app::DesktopApp a;
  CaptureStdout();
  a.OnStartup(nullptr);
  EXPECT_EQ(GetCapturedStdout(), "audio context failed: audio context: Connection refused\n");
  EXPECT_EQ(a.audioContext(), nullptr);
  EXPECT_EQ(a.audioEngine(), nullptr);
  // No queue: editor requests are dropped, the answer is still true.
  EXPECT_TRUE(a.OpenEffectGUI("ch", 1, 0, "Reverb"));
  CaptureStdout();
  a.OnShutdown(nullptr);
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(AppStartup, ReadyWithEngineOnTheContext) {
  SORV_NEED_SOUND_SERVER();
  app::DesktopApp a;
  CaptureStdout();
  a.OnStartup(nullptr);
  const std::string out = GetCapturedStdout();
  auto ctx = a.audioContext();
  auto eng = a.audioEngine();
  ASSERT_NE(ctx, nullptr);
  // The layer the devices took, then ready.
  const char* layer = ctx->layer() == pulse::Layer::Native ? "native in the PipeWire graph" : "libpulse";
  EXPECT_EQ(out, std::string("audio devices: ") + layer + "\nSOV ready — audio context up\n");
  ASSERT_NE(eng, nullptr);
  EXPECT_EQ(eng->ctx, ctx.get());
  EXPECT_EQ(eng->sampleRate, 48000);
  EXPECT_EQ(eng->bufferFrames, 512);
  EXPECT_EQ(eng->wakeDB, -55);
  EXPECT_EQ(eng->nextID, 1);
  EXPECT_TRUE(ctx->OutputDevices());
  a.OnShutdown(nullptr);
  EXPECT_FALSE(ctx->OutputDevices()) << "context closed at shut-down";
}

#ifdef SORV_TEST_PLUGINS
// Start-up runs the editor loop: while it serves one request (an editor slow
// to open), eight more wait their turn and a ninth is dropped, each answered
// true; the requests that fit reach the loop in order.
TEST(AppStartup, EditorRequestsWaitEightBehindTheOneServed) {
  SORV_NEED_SOUND_SERVER();
  hosttest::Folders folders;
  const std::string path = folders.install("test_plugins", "a/t.clap");
  hosttest::Control ctl(path);
  app::DesktopApp a;
  CaptureStdout();
  a.OnStartup(nullptr);
  GetCapturedStdout();
  auto eng = a.audioEngine();
  ASSERT_NE(eng, nullptr);
  engine::BusConfig b;
  b.deviceId = "none";
  ASSERT_TRUE(engine::SetBus(*eng, b));
  // One editor per slot, so each request served shows one more.
  constexpr int kSlots = 10;
  for (int i = 0; i < kSlots; ++i) ASSERT_EQ(a.SetEffectSlot("bus", 0, i, path, "sorv.test.gain"), "") << i;
  // hold_gui keeps the first editor blocked inside its opening, so the requests after it can only
  // queue.
  hosttest::store(ctl->hold_gui, 1);
  EXPECT_TRUE(a.OpenEffectGUI("bus", 0, 0, "served"));
  ASSERT_TRUE(hosttest::eventually([&] { return hosttest::load(ctl->in_gui_hold) == 1; }));
  for (int i = 1; i < kSlots; ++i) EXPECT_TRUE(a.OpenEffectGUI("bus", 0, i, "waits " + std::to_string(i)));
  hosttest::store(ctl->hold_gui, 0);
  // The served editor plus eight queued ones makes nine; the request for slot 9 was dropped.
  ASSERT_TRUE(hosttest::eventually([&] { return hosttest::load(ctl->gui_shown) == kSlots - 1; }))
      << hosttest::load(ctl->gui_shown) << " editors shown";
  // A later request is served after every one that was queued: the ninth
  // was not.
  a.CloseEffectGUI("bus", 0, 1);
  ASSERT_TRUE(hosttest::eventually([&] { return hosttest::load(ctl->gui_destroyed) == 1; }));
  EXPECT_EQ(hosttest::load(ctl->gui_shown), kSlots - 1);
  a.OnShutdown(nullptr);
}
#endif

// Shut-down and dom-ready before start-up print nothing, and an editor request is still answered
// true.
TEST(AppStartup, ShutdownWithoutStartupDoesNothing) {
  app::DesktopApp a;
  CaptureStdout();
  a.OnShutdown(nullptr);
  a.OnDomReady(nullptr);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(a.OpenEffectGUI("ch", 1, 0, "x"));
}

TEST(App, Version) { EXPECT_EQ(app::App::GetCurrentVersion(), "1.42.054"); }

// A capacity of 8 accepts slots 0 to 7 and refuses the ninth; take hands them back in the order
// offered.
TEST(GuiQueue, HoldsEightAndDropsTheRest) {
  app::GuiQueue q(8);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(q.offer({"ch", 1, i, "t", true})) << i;
  EXPECT_FALSE(q.offer({"ch", 1, 8, "t", true}));
  std::stop_source src;
  for (int i = 0; i < 8; ++i) {
    auto r = q.take(src.get_token());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->slot, i) << "requests are handled in order";
  }
  EXPECT_TRUE(q.offer({"bus", 2, 0, "", false}));
  src.request_stop();
  std::stop_source other;
  // The queued item goes to a caller whose token is not stopped, while a stopped token gets
  // nothing back instead of waiting.
  EXPECT_TRUE(q.take(other.get_token()));
  EXPECT_FALSE(q.take(src.get_token())) << "a stopped loop takes nothing";
}

// Any non-empty SOV_AUTOGUI turns the GUI test on and is kept as its value; SOV_AUTOSTATE and
// SOV_AUTOSCK count only when exactly "1", so "yes", "1 " and "11" leave them off.
TEST(SelfTests, EnvironmentGating) {
  const struct {
    const char *gui, *state, *sck;
    app::SelfTests want;
  } cases[] = {
      {"", "", "", {}},
      {"x", "", "", {true, "x", false, false}},
      {"Airwindows", "1", "1", {true, "Airwindows", true, true}},
      {"", "yes", "11", {}},
      {"", "1 ", "0", {}},
      {"", "", "1", {false, "", false, true}},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv g("SOV_AUTOGUI", c.gui), s("SOV_AUTOSTATE", c.state), k("SOV_AUTOSCK", c.sck);
    EXPECT_EQ(app::selfTestsFromEnv(), c.want) << c.gui << "|" << c.state << "|" << c.sck;
  }
}

}  // namespace
