// The effect operations of the application object: how each reports failure
// before the engine exists, for an empty slot and for a loaded plug-in, and
// how SetEffectSlot resolves and refuses paths.
#ifdef SORV_TEST_PLUGINS

#include <gtest/gtest.h>

#include <functional>

#include "app/app.h"
#include "app/base64.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "plugin_fixture.h"
#include "support/pulse_env.h"

namespace {

using nlohmann::json;
constexpr char kGain[] = "sorv.test.gain";

// One operation as the page sees it: an answer or an error text.
struct Answer {
  json value;
  std::string error;
};
template <class T>
Answer answer(const base::Result<T>& r) {
  if (!r) return {json(), r.error().text};
  if constexpr (std::is_void_v<T>) {
    return {json(), ""};
  } else {
    return {json(*r), ""};
  }
}

// Every effect operation on one slot, by name.
std::vector<std::pair<std::string, std::function<Answer()>>> operations(
    app::App& a, const std::string& kind, std::int64_t index, std::int64_t slot,
    const std::string& state) {
  return {
      {"SetEffectSlot", [&a, kind, index, slot] { return Answer{a.SetEffectSlot(kind, index, slot, "", ""), ""}; }},
      {"EffectState", [&a, kind, index, slot] { return answer(a.EffectState(kind, index, slot)); }},
      {"SetEffectState", [&a, kind, index, slot, state] { return answer(a.SetEffectState(kind, index, slot, state)); }},
      {"GetEffectParams", [&a, kind, index, slot] { return answer(a.GetEffectParams(kind, index, slot)); }},
      {"SetEffectParam", [&a, kind, index, slot] { return answer(a.SetEffectParam(kind, index, slot, 1, 0.5)); }},
      {"EffectHasGUI", [&a, kind, index, slot] { return answer(a.EffectHasGUI(kind, index, slot)); }},
      {"EffectParamText", [&a, kind, index, slot] { return answer(a.EffectParamText(kind, index, slot, 1, 0.5)); }},
  };
}

TEST(AppEffects, EveryOperationBeforeTheEngineExists) {
  app::App a;
  const std::map<std::string, Answer> want = {
      {"SetEffectSlot", {"engine not ready", ""}},  // a text result
      {"EffectState", {json(), "engine not ready"}},
      {"SetEffectState", {json(), "engine not ready"}},
      {"GetEffectParams", {json(), "engine not ready"}},
      {"SetEffectParam", {json(), "engine not ready"}},
      {"EffectHasGUI", {json(), "engine not ready"}},
      {"EffectParamText", {json(), "engine not ready"}},
  };
  for (auto& [name, op] : operations(a, "ch", 1, 0, "c3RhdGU=")) {
    const auto got = op();
    EXPECT_EQ(got.value, want.at(name).value) << name;
    EXPECT_EQ(got.error, want.at(name).error) << name;
  }
}

class AppEffectsOnEngine : public testing::Test {
 protected:
  void SetUp() override {
    SORV_NEED_SOUND_SERVER();
    path_ = folders_.install("test_plugins", "a/t.clap");
    testing::internal::CaptureStdout();
    a_.OnStartup(nullptr);
    testing::internal::GetCapturedStdout();
    e_ = a_.audioEngine();
    ASSERT_NE(e_, nullptr);
    engine::ChannelConfig c;
    c.deviceId = "none";
    ch_ = *engine::AddChannel(*e_, c);
    engine::BusConfig b;
    b.index = 2;
    b.deviceId = "none";
    ASSERT_TRUE(engine::SetBus(*e_, b));
  }
  void TearDown() override {
    if (e_) a_.OnShutdown(nullptr);
  }

  hosttest::Folders folders_;
  std::string path_;
  app::App a_;
  std::shared_ptr<engine::Engine> e_;
  std::int64_t ch_ = 0;
};

TEST_F(AppEffectsOnEngine, EmptySlotAnswersTheEmptyValue) {
  const std::map<std::string, Answer> want = {
      {"SetEffectSlot", {"", ""}},  // removing at the chain's length: nothing to do
      {"EffectState", {"", ""}},
      {"SetEffectState", {false, ""}},
      {"GetEffectParams", {json(), ""}},
      {"SetEffectParam", {json(), ""}},
      {"EffectHasGUI", {false, ""}},
      {"EffectParamText", {"", ""}},
  };
  struct Slot {
    const char* what;
    std::string kind;
    std::int64_t index, slot;
  };
  for (const auto& s : {Slot{"channel, empty chain", "ch", ch_, 0}, Slot{"bus, empty chain", "bus", 2, 0},
                        Slot{"missing channel", "ch", 77, 0}, Slot{"missing bus", "bus", 5, 0}}) {
    for (auto& [name, op] : operations(a_, s.kind, s.index, s.slot, "c3RhdGU=")) {
      const auto got = op();
      if (name == "SetEffectSlot" && s.index != ch_ && s.index != 2) continue;  // errors below
      EXPECT_EQ(got.value, want.at(name).value) << name << ", " << s.what;
      EXPECT_EQ(got.error, want.at(name).error) << name << ", " << s.what;
    }
  }
}

TEST_F(AppEffectsOnEngine, SetEffectSlotTexts) {
  const std::string outside = folders_.install("test_plugins", "elsewhere/t.clap");
  struct Case {
    const char* what;
    std::string kind;
    std::int64_t index, slot;
    std::string path, id, text;
  };
  const std::vector<Case> cases = {
      {"loads", "ch", ch_, 0, path_, kGain, ""},
      {"past the end", "ch", ch_, 2, path_, kGain, "fx slot 2 out of range"},
      {"missing channel", "ch", 77, 0, path_, kGain, "channel 77 not found"},
      {"kind other than ch means a bus", "CH", ch_, 0, path_, kGain,
       "bus " + std::to_string(ch_) + " not configured"},
      {"missing bus", "bus", 5, 0, path_, kGain, "bus 5 not configured"},
      {"preset from another computer: found by id", "bus", 2, 0, "/opt/other/t.clap", kGain, ""},
      {"outside the plug-in folders, id not found either", "bus", 2, 1, outside, "sorv.test.none",
       "clap: cannot open " + outside},
      {"outside the plug-in folders: the module offering the id instead", "bus", 2, 1, outside,
       kGain, ""},
      {"clears", "ch", ch_, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a_.SetEffectSlot(c.kind, c.index, c.slot, c.path, c.id), c.text) << c.what;
  }
  EXPECT_EQ(e_->buses[2]->cfg.fxChain.size(), 2u);
  EXPECT_EQ(e_->buses[2]->cfg.fxChain[0].path, path_);
  EXPECT_EQ(e_->buses[2]->cfg.fxChain[1].path, path_);
  EXPECT_EQ(e_->channels.at(ch_)->fx.size(), 0u);
}

TEST_F(AppEffectsOnEngine, LoadedPluginStateParametersAndEditor) {
  ASSERT_EQ(a_.SetEffectSlot("ch", ch_, 0, path_, kGain), "");
  const auto state = a_.EffectState("ch", ch_, 0);
  ASSERT_TRUE(state);
  ASSERT_FALSE(state->empty());
  const auto bytes = app::base64Decode(*state);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(app::base64Encode(*bytes), *state);

  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  for (const auto& c : {Case{"own state back", *state, true}, Case{"empty text", "", false},
                        Case{"not base64", "abc!", false}, Case{"missing padding", "YWJjZA", false},
                        Case{"padding inside", "YQ==YQ==", false}, Case{"white space", "YWJj\nZA==", false},
                        Case{"decodes to bytes the plug-in refuses", "YWJjZA==", false}}) {
    EXPECT_EQ(*a_.SetEffectState("ch", ch_, 0, c.text), c.ok) << c.what;
    EXPECT_EQ(*a_.EffectState("ch", ch_, 0), *state) << c.what << ": state unchanged";
  }

  const auto params = a_.GetEffectParams("ch", ch_, 0);
  ASSERT_TRUE(params);
  ASSERT_TRUE(params->is_array());
  EXPECT_EQ(params->size(), 7u);
  EXPECT_EQ((*params)[0]["name"], "Gain");
  EXPECT_EQ(*a_.EffectParamText("ch", ch_, 0, 1, 0.5), "Gain=0.500");
  EXPECT_TRUE(*a_.EffectHasGUI("ch", ch_, 0));
}

}  // namespace

#endif
