/*
 * Checks clap::Chain, an ordered list of plug-in instances that process runs in turn on a block.
 * put appends at index size() or replaces and closes an existing slot, remove shifts later slots
 * up, and refused or removed instances are closed. A replacement waits for a block that is already
 * running, which then finishes on the old list. Instances come from the test plug-in's gain, and
 * the counts in its shared control block show how many were closed.
 */
#include "clap/chain.h"

#include "plugin_fixture.h"
#include "support/audio_thread_scope.h"

#include <atomic>
#include <thread>

namespace {

using hosttest::Control;
using hosttest::eventually;
using hosttest::Folders;
using hosttest::load;
using hosttest::store;

class ChainTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = folders_.install("test_plugins", "a/t.clap");
    ctl_ = std::make_unique<Control>(path_);
  }
  // Loads a new instance of the test gain with parameter 1 set to value; a failed load records a
  // test failure and returns null.
  std::unique_ptr<clap::Instance> gain(double value) {
    auto r = clap::Load(path_, "sorv.test.gain", 48000, 8192);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    (*r)->SetParam(1, value);
    return std::move(*r);
  }
  // The chain's overall gain on a block of ones.
  float run(clap::Chain& c) {
    // Both channels start at 1, so the last output sample is the product of all slot gains, e.g.
    // 0.5 * 0.25 * 2.0 = 0.25.
    std::vector<float> l(16, 1.f), r(16, 1.f);
    testsupport::AudioThreadScope audio;
    c.process(l, r);
    return l[15];
  }
  tp_control& ctl() { return *ctl_->get(); }

  Folders folders_;
  std::string path_;
  std::unique_ptr<Control> ctl_;
};

TEST_F(ChainTest, SlotsAppendReplaceAndRemoveInOrder) {
  clap::Chain c;
  EXPECT_EQ(run(c), 1.f);
  EXPECT_TRUE(c.remove(0));  // index == size: nothing to remove
  auto bad = c.put(1, gain(0.5));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "fx slot 1 out of range");
  // The count lives in the plug-in's shared control block, so it counts every closed instance of
  // the test plug-in so far.
  EXPECT_EQ(load(ctl().stopped), 1);  // the refused instance was closed
  ASSERT_TRUE(c.put(0, gain(0.5)));
  ASSERT_TRUE(c.put(1, gain(0.25)));
  ASSERT_TRUE(c.put(2, gain(2.0)));
  EXPECT_FLOAT_EQ(run(c), 0.25f);
  EXPECT_EQ(c.size(), 3u);

  clap::Instance* third = c.at(2);
  ASSERT_TRUE(c.remove(1));  // later slots move up
  EXPECT_EQ(c.at(1), third);
  EXPECT_EQ(c.at(2), nullptr);
  // With the 0.25 slot gone, the gains are 0.5 * 2.0 = 1.
  EXPECT_FLOAT_EQ(run(c), 1.0f);
  EXPECT_EQ(load(ctl().stopped), 2);

  ASSERT_TRUE(c.put(0, gain(0.125)));  // replaced one is closed
  EXPECT_EQ(load(ctl().stopped), 3);
  // 0.125 * 2.0 = 0.25.
  EXPECT_FLOAT_EQ(run(c), 0.25f);
  EXPECT_EQ(c.remove(-1).error().text, "fx slot -1 out of range");
  EXPECT_EQ(c.remove(3).error().text, "fx slot 3 out of range");

  c.closeAll();
  EXPECT_EQ(c.size(), 0u);
  // closeAll closes the two remaining slots, so the count goes from 3 to 5.
  EXPECT_EQ(load(ctl().stopped), 5);
  EXPECT_EQ(run(c), 1.f);
}

TEST_F(ChainTest, ReplacementWaitsForTheRunningBlock) {
  clap::Chain c;
  ASSERT_TRUE(c.put(0, gain(0.5)));
  // hold_process stalls the plug-in's process until it is cleared, and in_process shows when a
  // block is inside it, so the slot can be replaced in mid-block.
  store(ctl().hold_process, 1);
  std::vector<float> l(64, 1.f), r(64, 1.f);
  std::thread audio([&] {
    testsupport::AudioThreadScope audio;
    c.process(l, r);
  });
  ASSERT_TRUE(eventually([&] { return load(ctl().in_process) == 1; }));
  std::atomic<bool> replaced{false};
  std::thread control([&] {
    EXPECT_TRUE(c.put(0, gain(0.25)));
    replaced = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(replaced);                // still waiting for the block
  EXPECT_EQ(load(ctl().stopped), 0);    // the running instance is not closed
  store(ctl().hold_process, 0);
  audio.join();
  control.join();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(load(ctl().stopped), 1);
  EXPECT_FLOAT_EQ(l[63], 0.5f);  // the whole block ran on the old list
  EXPECT_FLOAT_EQ(run(c), 0.25f);
}

TEST_F(ChainTest, ChainRaceReplacingSlotsWhileAudioRuns) {
  clap::Chain c;
  ASSERT_TRUE(c.put(0, gain(0.5)));
  ASSERT_TRUE(c.put(1, gain(0.5)));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread audio([&] {
    std::vector<float> l(256), r(256);
    testsupport::AudioThreadScope audio;
    while (!stop) {
      std::fill(l.begin(), l.end(), 1.f);
      std::fill(r.begin(), r.end(), 1.f);
      c.process(l, r);
      // Every instance halves: two slots, or one during a removal round.
      if (l[255] != 0.25f && l[255] != 0.5f) wrong.fetch_add(1);
    }
  });
  for (int i = 0; i < 10000; ++i) {
    // Every tenth round removes slot 1 and puts it back, so the audio thread can see one slot
    // (0.5) for a moment instead of two (0.25); the other rounds replace slot 0 or slot 1 in turn.
    if (i % 10 == 9) {
      ASSERT_TRUE(c.remove(1));
      ASSERT_TRUE(c.put(1, gain(0.5)));
    } else {
      ASSERT_TRUE(c.put(i % 2, gain(0.5)));
    }
  }
  stop = true;
  audio.join();
  EXPECT_EQ(wrong.load(), 0);
  c.closeAll();
  // Equal counts mean that every instance loaded in the loop was destroyed, whether it was
  // replaced, removed or closed here.
  EXPECT_EQ(load(ctl().created), load(ctl().destroyed));
}

}  // namespace
