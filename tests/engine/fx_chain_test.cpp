// Effect chains of channels and buses: slot changes with their configuration
// lists and error texts, instances closed only once no audio reader and no
// control holder can use them, and slots replaced while audio runs.
#ifdef SORV_TEST_PLUGINS

#include "engine/fx_chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/strip.h"
#include "plugin_fixture.h"
#include "support/alloc_counter.h"
#include "support/audio_thread_scope.h"

namespace {

using hosttest::Control;
using hosttest::Folders;
using hosttest::load;

constexpr char kGain[] = "sorv.test.gain";

class FXChain : public testing::Test {
 protected:
  void SetUp() override {
    path_ = folders_.install("test_plugins", "a/t.clap");
    ctl_ = std::make_unique<Control>(path_);
    e_ = engine::NewEngine(nullptr);
    engine::ChannelConfig c;
    c.deviceId = "none";
    c.busAssignments = {0};
    id_ = *engine::AddChannel(*e_, c);
    engine::BusConfig b;
    b.index = 0;
    b.deviceId = "none";
    b.limiterOff = true;
    ASSERT_TRUE(engine::SetBus(*e_, b));
  }
  void TearDown() override {
    e_.reset();
    EXPECT_EQ(load(ctl().created), load(ctl().destroyed));
  }
  base::Result<> setCh(std::int64_t slot, const std::string& id = kGain) {
    return engine::SetChannelFXSlot(*e_, id_, slot, path_, id);
  }
  // Gives the instance in channel slot `slot` its gain.
  void gainAt(std::int64_t slot, double g) {
    auto inst = engine::ChannelFXSlot(*e_, id_, slot);
    ASSERT_NE(inst, nullptr);
    inst->SetParam(1, g);
  }
  // The channel chain's overall gain on a block of ones.
  float run() {
    std::vector<float> l(16, 1.f), r(16, 1.f);
    testsupport::AudioThreadScope audio;
    chan().fx.process(l, r);
    return l[15];
  }
  engine::channel& chan() { return *e_->channels.at(id_); }
  std::vector<engine::FXSlot>& slots() { return chan().cfg.fxChain; }
  tp_control& ctl() { return *ctl_->get(); }
  // Frees what no audio reader can see any more (closing replaced plug-ins).
  void collect() { ASSERT_TRUE(e_->reclaim.drain(std::chrono::milliseconds(2000))); }

  Folders folders_;
  std::string path_;
  std::unique_ptr<Control> ctl_;
  std::unique_ptr<engine::Engine> e_;
  std::int64_t id_ = 0;
};

TEST_F(FXChain, ErrorTexts) {
  const std::string outside = folders_.install("test_plugins", "elsewhere/t.clap");
  struct Case {
    const char* what;
    std::function<base::Result<>()> call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no channel", [&] { return engine::SetChannelFXSlot(*e_, 99, 0, path_, kGain); },
       "channel 99 not found"},
      {"no channel, removal", [&] { return engine::SetChannelFXSlot(*e_, 99, 0, "", ""); },
       "channel 99 not found"},
      {"bus slot empty", [&] { return engine::SetBusFXSlot(*e_, 3, 0, path_, kGain); },
       "bus 3 not configured"},
      {"bus index above", [&] { return engine::SetBusFXSlot(*e_, 16, 0, path_, kGain); },
       "bus 16 not configured"},
      {"bus index below", [&] { return engine::SetBusFXSlot(*e_, -1, 0, "", ""); },
       "bus -1 not configured"},
      {"slot past the end", [&] { return setCh(1); }, "fx slot 1 out of range"},
      {"negative slot", [&] { return setCh(-1); }, "fx slot -1 out of range"},
      {"negative slot, removal", [&] { return engine::SetChannelFXSlot(*e_, id_, -1, "", ""); },
       "fx slot -1 out of range"},
      {"path outside the plug-in folders", [&] { return engine::SetChannelFXSlot(*e_, id_, 0, outside, kGain); },
       "clap: cannot open " + outside},
      {"unknown id", [&] { return setCh(0, "sorv.test.missing"); },
       "clap: create failed for sorv.test.missing"},
      {"refuses to activate", [&] { return setCh(0, "sorv.test.noactivate"); },
       "clap: activate failed"},
      {"refuses to start", [&] { return setCh(0, "sorv.test.nostart"); },
       "clap: start_processing failed"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.text) << c.what;
    EXPECT_EQ(chan().fx.size(), 0u) << c.what;
    EXPECT_TRUE(slots().empty()) << c.what;
  }
}

TEST_F(FXChain, SlotChangesKeepChainAndConfigurationInStep) {
  EXPECT_TRUE(engine::SetChannelFXSlot(*e_, id_, 0, "", ""));  // index 0 of an empty chain
  ASSERT_TRUE(setCh(0));
  ASSERT_TRUE(setCh(1));
  ASSERT_TRUE(setCh(2));
  gainAt(0, 0.5);
  gainAt(1, 0.25);
  gainAt(2, 2.0);
  EXPECT_FLOAT_EQ(run(), 0.25f);
  ASSERT_EQ(slots().size(), 3u);
  EXPECT_EQ(slots()[2], (engine::FXSlot{path_, kGain, {}, {}, {}}));

  // What presets store beside path and id.
  for (auto& s : slots()) s = {s.path, s.id, "kept", {{"1", 0.3}}, "c3RhdGU="};
  slots()[1].name = "third moves up";
  auto* third = chan().fx.at(2);

  struct Step {
    const char* what;
    std::int64_t slot;
    std::string path, id;
    std::size_t chain, config;
  };
  const std::vector<Step> steps = {
      {"remove slot 1 of three", 1, "", "", 2, 2},
      {"empty id removes too", 2, path_, "", 2, 2},  // index == length: nothing
      {"remove at the length", 2, "", "", 2, 2},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(engine::SetChannelFXSlot(*e_, id_, s.slot, s.path, s.id)) << s.what;
    EXPECT_EQ(chan().fx.size(), s.chain) << s.what;
    EXPECT_EQ(slots().size(), s.config) << s.what;
  }
  EXPECT_EQ(chan().fx.at(1), third);
  EXPECT_EQ(slots()[1].name, "kept");  // the third slot's entry moved up
  EXPECT_FLOAT_EQ(run(), 1.0f);

  // Replacing slot 0 clears its preset fields; slot 1 keeps them.
  ASSERT_TRUE(setCh(0));
  EXPECT_EQ(slots()[0], (engine::FXSlot{path_, kGain, {}, {}, {}}));
  EXPECT_EQ(slots()[1].state, "c3RhdGU=");
  EXPECT_FLOAT_EQ(run(), 2.0f);  // the new plug-in starts from its defaults

  // A configuration shorter than the chain is padded with empty slots.
  ASSERT_TRUE(setCh(2));
  slots().resize(1);
  ASSERT_TRUE(setCh(3));
  EXPECT_EQ(chan().fx.size(), 4u);
  ASSERT_EQ(slots().size(), 4u);
  EXPECT_EQ(slots()[1], engine::FXSlot{});
  EXPECT_EQ(slots()[2], engine::FXSlot{});
  EXPECT_EQ(slots()[3].id, kGain);
}

TEST_F(FXChain, BusSlotsAndLookups) {
  ASSERT_TRUE(engine::SetBusFXSlot(*e_, 0, 0, path_, kGain));
  EXPECT_NE(engine::BusFXSlot(*e_, 0, 0), nullptr);
  EXPECT_EQ(e_->buses[0]->cfg.fxChain.size(), 1u);
  struct Lookup {
    const char* what;
    std::shared_ptr<clap::Instance> got;
  };
  for (const auto& l : {Lookup{"bus slot past the end", engine::BusFXSlot(*e_, 0, 1)},
                        Lookup{"negative slot", engine::BusFXSlot(*e_, 0, -1)},
                        Lookup{"no bus", engine::BusFXSlot(*e_, 5, 0)},
                        Lookup{"bus index above", engine::BusFXSlot(*e_, 16, 0)},
                        Lookup{"empty channel chain", engine::ChannelFXSlot(*e_, id_, 0)},
                        Lookup{"no channel", engine::ChannelFXSlot(*e_, 42, 0)}}) {
    EXPECT_EQ(l.got, nullptr) << l.what;
  }
  engine::RemoveBus(*e_, 0);
  collect();
  EXPECT_EQ(load(ctl().destroyed), 1);
}

// Neither the audio thread inside its period nor a control task holding the
// instance sees it closed under it; whoever lets go last closes it.
TEST_F(FXChain, ClosedOnlyAfterReadersAndHoldersLetGo) {
  ASSERT_TRUE(setCh(0));
  // Where a display is at hand, the editor of the replaced plug-in closes at
  // once; only the plug-in itself waits for the audio period.
  const bool editor = chan().fx.at(0)->OpenGUI("Gain") && load(ctl().gui_created) == 1;
  auto reader = *e_->reclaim.reader();
  {
    testsupport::AudioThreadScope audio;
    reader.enter();  // an audio period that took the old list
  }
  ASSERT_TRUE(setCh(0));
  EXPECT_EQ(e_->reclaim.collect(), 1u);
  EXPECT_EQ(load(ctl().stopped), 0);
  if (editor) {
    EXPECT_EQ(load(ctl().gui_destroyed), 1);
  }
  reader.leave();
  collect();
  EXPECT_EQ(load(ctl().stopped), 1);

  auto held = engine::ChannelFXSlot(*e_, id_, 0);
  engine::RemoveChannel(*e_, id_);
  collect();
  EXPECT_EQ(load(ctl().stopped), 1);
  EXPECT_TRUE(held->active());
  held.reset();
  EXPECT_EQ(load(ctl().stopped), 2);
}

// 10,000 slot changes on the channel and the bus while a source thread runs
// the strip on a block of ones and an output thread renders the bus. Slot 0
// of the channel (gain 0.5) stays; the plug-ins that come and go run at their
// default gain 1. Output samples are 0.5 (less where the ring fades around a
// gap), and the audio threads never allocate.
TEST_F(FXChain, FXChainRaceReplacingSlotsWhileAudioRuns) {
  e_->busUp[0] = true;
  ASSERT_TRUE(setCh(0));
  gainAt(0, 0.5);
  ASSERT_TRUE(setCh(1));
  ASSERT_TRUE(setCh(2));
  ASSERT_TRUE(engine::SetBusFXSlot(*e_, 0, 0, path_, kGain));
  auto* bus = e_->buses[0].get();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<std::uint64_t> rendered{0};
  std::atomic<std::uint64_t> full{0};
  testsupport::resetAudioAllocs();

  std::thread source([&] {
    auto reader = *e_->reclaim.reader();
    std::vector<float> ones(2 * 256, 1.f);
    testsupport::AudioThreadScope audio;
    while (!stop) {
      {
        base::Reader::Period p(reader);
        for (engine::channel* ch : e_->channelsSnapshot()) engine::feedChannel(*e_, *ch, ones);
      }
      std::this_thread::yield();
    }
  });
  std::thread output([&] {
    auto reader = *e_->reclaim.reader();
    std::vector<float> out(2 * 240);
    testsupport::AudioThreadScope audio;
    while (!stop) {
      {
        base::Reader::Period p(reader);
        engine::renderBus(*e_, 0, *bus, out);
      }
      // The ring fades in and out around gaps; a lost slot 0 would give 1.
      for (float v : out) {
        if (!(v >= 0.f && v <= 0.5f)) wrong.fetch_add(1);
        if (v == 0.5f) full.fetch_add(1);
      }
      rendered.fetch_add(1);
      std::this_thread::yield();
    }
  });

  for (int i = 0; i < 10000; ++i) {
    base::Result<> r;
    if (i % 10 == 9) {
      r = engine::SetChannelFXSlot(*e_, id_, 2, "", "");
      if (r) r = setCh(2);
    } else if (i % 10 == 4) {
      r = engine::SetBusFXSlot(*e_, 0, 0, path_, kGain);
    } else {
      r = setCh(1 + i % 2);
    }
    ASSERT_TRUE(r) << r.error().text;
  }
  stop = true;
  source.join();
  output.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(rendered.load(), 0u);
  EXPECT_GT(full.load(), 0u);
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
  collect();
  EXPECT_EQ(load(ctl().created) - load(ctl().destroyed), 4);
}

}  // namespace

#endif
