// The hand-over between control tasks (SetParam), the GUI thread (state,
// parameters, main-thread callbacks) and an audio thread (ProcessInPlace).
#include "clap/instance.h"

#include "plugin_fixture.h"
#include "support/audio_thread_scope.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using hosttest::Control;
using hosttest::Folders;
using hosttest::load;
using hosttest::store;

TEST(ProcessRace, ChangesStateAndCallbacksWhileAudioRuns) {
  Folders f;
  const std::string path = f.install("test_plugins", "a/t.clap");
  Control ctl(path);
  store(ctl->callback_from_process, 1);
  auto r = clap::Load(path, "sorv.test.gain", 48000, 256);
  ASSERT_TRUE(r) << r.error().text;
  auto& inst = *r;

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> blocks{0};
  std::thread audio([&] {
    std::vector<float> l(512, 0.5f), rr(512, 0.5f);
    testsupport::AudioThreadScope audio;
    while (!stop.load()) {
      inst->ProcessInPlace(l, rr);  // 512 frames: split in two
      for (float v : l) ASSERT_TRUE(std::isfinite(v));
      blocks.fetch_add(1);
    }
  });

  // Each writer owns 16 of the race ids and sends growing values, so every
  // delivered value must be at least the one delivered before it.
  constexpr int kWriters = 4, kRounds = 3000;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        inst->SetParam(100 + w * 16 + i % 16, i);
        if (i % 100 == 0) inst->SetParam(1, 0.5 + (i % 7) * 0.1);
      }
    });
  }
  std::thread gui([&] {
    for (int i = 0; i < 50; ++i) {
      auto state = inst->SaveState();
      ASSERT_TRUE(state && *state);
      EXPECT_EQ(hosttest::loaded(inst->LoadState(**state)), "accepted");
      auto params = inst->Params();
      ASSERT_TRUE(params && *params);
      EXPECT_EQ((*params)->size(), 7u);
    }
  });
  for (auto& t : writers) t.join();
  gui.join();
  // Let the audio thread take the last lists.
  const auto seen = blocks.load();
  while (blocks.load() < seen + 3) std::this_thread::yield();
  stop = true;
  audio.join();

  EXPECT_EQ(load(ctl->bad_events), 0u);
  EXPECT_GT(load(ctl->events_total), 0u);
  EXPECT_GT(load(ctl->main_callbacks), 0);
  EXPECT_EQ(load(ctl->main_callbacks), load(ctl->main_callbacks_on_gui));
  inst->Close();
}

}  // namespace
