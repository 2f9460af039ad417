// A held fader hotkey against the real engine: the key (pressed on the test
// display) runs through the hotkeys, controlApply and the engine's channel
// update while the test plays the channel's source thread with a low tone;
// the strip's output must step down without a click (no sample jump beyond
// what the tone itself makes).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include "app/app.h"
#include "support/audio_thread_scope.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"
#include "engine/channel.h"
#include "engine/engine.h"
#include "engine/strip.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HeldKey, FaderStepsDoNotClick) {
  SORV_NEED_SOUND_SERVER();
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
  const fs::path dir = fs::temp_directory_path() / ("sorv-click-" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  app::TestShell shell;
  app::DesktopApp a;
  a.OnStartup(&shell);
  auto e = a.audioEngine();
  ASSERT_NE(e, nullptr);
  engine::ChannelConfig cfg;
  cfg.name = "Tone";
  cfg.deviceId = "none";  // the test is the source thread
  cfg.faderEnabled = true;
  cfg.busAssignments = {0};
  auto id = a.AddChannel(cfg);
  ASSERT_TRUE(id.ok());
  engine::channel* ch = e->channels.at(*id).get();
  e->busUp[0] = true;
  const auto st = a.SetHotkeys({{"ch:" + std::to_string(*id), "down", "Ctrl+Alt+KeyJ"}}, 1);
  ASSERT_TRUE(st[0].ok) << st[0].error;

  // 97 Hz at amplitude 0.5 moves at most 0.0063 between samples; a 1 dB
  // jump of the gain near a peak would move 0.05. (Not a divisor of the
  // period, so the steps land at every phase.)
  const double freq = 97;
  const double natural = 0.5 * 2 * std::numbers::pi * freq / 48000;
  std::jthread key([] { testsupport::quietSh("sleep 0.5; xdotool keydown ctrl+alt+j; sleep 1; xdotool keyup ctrl+alt+j"); });
  std::vector<float> out;
  std::vector<float> block(2 * 480), got(2 * 480);
  std::size_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int period = 0; period < 200; ++period) {  // 2 s in 10 ms periods, at the pace of a device
    for (std::size_t i = 0; i < 480; ++i, ++n) {
      const auto x = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(n) / 48000));
      block[2 * i] = block[2 * i + 1] = x;
    }
    {
      testsupport::AudioThreadScope audio;
      engine::feedChannel(*e, *ch, block);
    }
    std::fill(got.begin(), got.end(), 0.0f);
    const auto frames = ch->rings[0].load()->ReadAdd(got, 1.0f, 1.0f);
    out.insert(out.end(), got.begin(), got.begin() + 2 * frames);
    std::this_thread::sleep_until(start + (period + 1) * 10ms);
  }
  key.join();
  a.OnShutdown(&shell);
  fs::remove_all(dir);

  const std::size_t frames = out.size() / 2;
  ASSERT_GT(frames, 48000u);
  auto level = [&](std::size_t from, std::size_t to) {
    double peak = 0;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, static_cast<double>(std::fabs(out[2 * i])));
    return peak;
  };
  const double before = level(2400, 12000), after = level(frames - 12000, frames);
  EXPECT_GT(20 * std::log10(before / after), 5) << "the held key stepped the fader down";
  double jump = 0;
  for (std::size_t i = 1; i < frames; ++i)
    jump = std::max(jump, static_cast<double>(std::fabs(out[2 * i] - out[2 * (i - 1)])));
  EXPECT_LT(jump, natural * 1.2) << "largest sample jump";
  std::printf("largest sample jump %.5f (the tone alone %.5f), %.1f dB down\n", jump, natural,
              20 * std::log10(before / after));
}

}  // namespace
