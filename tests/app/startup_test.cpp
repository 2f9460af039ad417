#include <gtest/gtest.h>

#include "app/app.h"
#include "app/desktop/gui_queue.h"
#include "app/self_tests.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "support/desktop_app.h"
#include "support/pulse_env.h"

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
  // Requests go to the running editor loop (no slot holds a plug-in yet).
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(a.OpenEffectGUI("bus", 0, i, "EQ"));
  a.CloseEffectGUI("ch", 3, 0);
  a.OnShutdown(nullptr);
  EXPECT_FALSE(ctx->OutputDevices()) << "context closed at shut-down";
}

TEST(AppStartup, ShutdownWithoutStartupDoesNothing) {
  app::DesktopApp a;
  CaptureStdout();
  a.OnShutdown(nullptr);
  a.OnDomReady(nullptr);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(a.OpenEffectGUI("ch", 1, 0, "x"));
}

TEST(App, Version) { EXPECT_EQ(app::App::GetCurrentVersion(), "1.42.054"); }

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
  EXPECT_TRUE(q.take(other.get_token()));
  EXPECT_FALSE(q.take(src.get_token())) << "a stopped loop takes nothing";
}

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
