/*
 * Tests a gain test plug-in through clap::Instance. SetParam queues changes, and ProcessInPlace,
 * run under an audio-thread scope, delivers them as events. The fixture reads back through
 * Control's shared counters what the plug-in received. Each test loads a fresh instance at 48000
 * Hz with an 8192-frame maximum, which the block-splitting test depends on.
 */
#include "clap/instance.h"

#include "plugin_fixture.h"
#include "support/alloc_counter.h"
#include "support/audio_thread_scope.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

using hosttest::Control;
using hosttest::Folders;
using hosttest::load;
using hosttest::store;

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = folders_.install("test_plugins", "a/t.clap");
    ctl_ = std::make_unique<Control>(path_);
    auto r = clap::Load(path_, "sorv.test.gain", 48000, 8192);
    ASSERT_TRUE(r) << r.error().text;
    inst_ = std::move(*r);
  }

  // Copies the ids and values of the events in the last process call, up to last_event_count, as
  // pairs that compare directly with an expected list.
  std::vector<std::pair<std::uint32_t, double>> lastEvents() const {
    std::vector<std::pair<std::uint32_t, double>> out;
    for (std::uint32_t i = 0; i < load((*ctl_)->last_event_count); ++i) {
      out.emplace_back(load((*ctl_)->event_ids[i]), load((*ctl_)->event_values[i]));
    }
    return out;
  }

  // Refills both channels with value so every block starts from known input, then processes them
  // inside AudioThreadScope.
  void process(std::size_t frames, float value = 1.0f) {
    left_.assign(frames, value);
    right_.assign(frames, value);
    testsupport::AudioThreadScope audio;
    inst_->ProcessInPlace(left_, right_);
  }

  Folders folders_;
  std::string path_;
  std::unique_ptr<Control> ctl_;
  std::unique_ptr<clap::Instance> inst_;
  std::vector<float> left_, right_;
};

TEST_F(ProcessTest, PendingChangesArriveAsEventsAtTheNextBlock) {
  using Events = std::vector<std::pair<std::uint32_t, double>>;
  std::vector<std::pair<std::uint32_t, double>> sixtyFour;
  for (std::uint32_t id = 100; id < 164; ++id) sixtyFour.emplace_back(id, id);
  Events sixtyFourChanged = sixtyFour;
  sixtyFourChanged[5].second = 1000;
  const struct {
    const char* what;
    Events sets;
    Events want;
  } cases[] = {
      {"nothing pending", {}, {}},
      {"last value wins", {{1, .1}, {1, .2}, {1, .3}, {1, .4}, {1, .5}, {1, .6}, {1, .7}, {1, .8}, {1, .9}, {1, 1.5}}, {{1, 1.5}}},
      {"first arrival keeps its place", {{1, .5}, {2, 3}, {1, .25}}, {{1, .25}, {2, 3}}},
      {"64 ids fit", sixtyFour, sixtyFour},
  };
  // The cases share one instance; each process(64) takes every pending change, so the next case
  // starts with nothing queued.
  for (const auto& c : cases) {
    for (const auto& [id, v] : c.sets) inst_->SetParam(id, v);
    process(64);
    EXPECT_EQ(lastEvents(), c.want) << c.what;
  }
  // A 65th id is dropped while a change to one of the 64 still lands.
  for (const auto& [id, v] : sixtyFour) inst_->SetParam(id, v);
  // Ids 100 to 163 fill all 64 places, so 500 is dropped, while 105 is already pending and its
  // value becomes 1000, as in sixtyFourChanged[5].
  inst_->SetParam(500, 1);
  inst_->SetParam(105, 1000);
  process(64);
  EXPECT_EQ(lastEvents(), sixtyFourChanged);
  EXPECT_EQ(load((*ctl_)->bad_events), 0u);
}

TEST_F(ProcessTest, GainAppliesInPlaceFromTheEventBlock) {
  inst_->SetParam(1, 0.5);
  // An input of 0.8 at gain 0.5 gives 0.4 on every frame.
  process(256, 0.8f);
  for (std::size_t i = 0; i < 256; ++i) {
    ASSERT_FLOAT_EQ(left_[i], 0.4f);
    ASSERT_FLOAT_EQ(right_[i], 0.4f);
  }
  EXPECT_EQ(load((*ctl_)->process_audio_flag), 1);
}

TEST_F(ProcessTest, EmptyBlockTouchesNothing) {
  inst_->SetParam(1, 0.25);
  // Zero frames make no process call, so the 0.25 stays pending for the 8-frame block.
  process(0);
  EXPECT_EQ(load((*ctl_)->process_calls), 0u);
  process(8);
  EXPECT_EQ(lastEvents(), (std::vector<std::pair<std::uint32_t, double>>{{1, 0.25}}));
}

TEST_F(ProcessTest, LongBlocksAreSplitAtTheActivatedMaximum) {
  inst_->SetParam(1, 2.0);
  // 20000 frames split into 8192, 8192 and 3616. With a gain of 2.0, the last sample is 0.25 × 2 =
  // 0.5, showing the first part's event still holds.
  process(20000, 0.25f);
  EXPECT_EQ(load((*ctl_)->process_calls), 3u);
  EXPECT_EQ(load((*ctl_)->frames_log[0]), 8192u);
  EXPECT_EQ(load((*ctl_)->frames_log[1]), 8192u);
  EXPECT_EQ(load((*ctl_)->frames_log[2]), 20000u - 2 * 8192u);
  EXPECT_EQ(load((*ctl_)->events_total), 1u);  // with the first part only
  EXPECT_FLOAT_EQ(left_[19999], 0.5f);
}

TEST_F(ProcessTest, NonFiniteOutputBecomesZero) {
  store((*ctl_)->emit_nan, 1);
  // Only the first sample of each channel is zeroed, which gives the count of 2.
  process(32, 0.5f);
  EXPECT_EQ(left_[0], 0.0f);
  EXPECT_EQ(right_[0], 0.0f);
  EXPECT_EQ(left_[1], 0.5f);
  EXPECT_EQ(inst_->nonFiniteSamples(), 2u);
}

TEST_F(ProcessTest, AudioPathDoesNotAllocate) {
  // One block runs before the counter is reset, so only the 100 later blocks are counted, and the
  // two changes queued now are delivered within them.
  process(512);
  inst_->SetParam(1, 0.5);
  inst_->SetParam(2, 1);
  std::vector<float> l(512, 1.f), r(512, 1.f);
  testsupport::resetAudioAllocs();
  {
    testsupport::AudioThreadScope audio;
    for (int i = 0; i < 100; ++i) inst_->ProcessInPlace(l, r);
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

}  // namespace
