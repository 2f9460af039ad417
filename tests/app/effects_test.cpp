// The effect operations of the application object: how each reports failure
// before the engine exists, for an empty slot and for a loaded plug-in, and
// how SetEffectSlot resolves and refuses paths.
#ifdef SORV_TEST_PLUGINS

#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "base/base64.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "plugin_fixture.h"
#include "support/desktop_app.h"
#include "support/pulse_env.h"

namespace {

using nlohmann::json;
// The id the installed test plug-in offers: SetEffectSlot uses it to find the module when a path
// does not load, and the busy-thread text quotes it.
constexpr char kGain[] = "sorv.test.gain";

// One operation as the page sees it through the dispatch table: an answer
// or an error text.
struct Answer {
  // Null whenever the operation failed, so a test can compare value and error together for every
  // outcome.
  json value;
  std::string error;
};
// Turns the dispatch result into an Answer: on success the error stays empty, on failure the value
// stays null json and the error holds the text the page would read.
Answer invoke(const app::Dispatch& d, const std::string& op, const json& args) {
  const auto r = d.Invoke(op, args);
  return r ? Answer{*r, ""} : Answer{json(), r.error().text};
}

// Every effect operation on one slot: name and positional arguments.
std::vector<std::pair<std::string, json>> operations(const std::string& kind, std::int64_t index,
                                                     std::int64_t slot) {
  // Positional arguments in the order each bound operation takes them; SetEffectSlot with an empty
  // path and id asks to clear the slot, and parameter 1 at 0.5 is the same probe used for
  // EffectParamText.
  return {
      {"SetEffectSlot", json::array({kind, index, slot, "", ""})},
      {"EffectState", json::array({kind, index, slot})},
      {"SetEffectState", json::array({kind, index, slot, "c3RhdGU="})},
      {"GetEffectParams", json::array({kind, index, slot})},
      {"SetEffectParam", json::array({kind, index, slot, 1, 0.5})},
      {"EffectHasGUI", json::array({kind, index, slot})},
      {"EffectParamText", json::array({kind, index, slot, 1, 0.5})},
  };
}

// The application is bound but never started, so no engine exists; every effect operation but
// SetEffectSlot fails with the same text, while SetEffectSlot hands that text back as its value.
TEST(AppEffects, EveryOperationBeforeTheEngineExists) {
  app::DesktopApp a;
  app::Dispatch d;
  app::BindOperations(d, a);
  const std::map<std::string, Answer> want = {
      {"SetEffectSlot", {"engine not ready", ""}},  // a text result
      {"EffectState", {json(), "engine not ready"}},
      {"SetEffectState", {json(), "engine not ready"}},
      {"GetEffectParams", {json(), "engine not ready"}},
      {"SetEffectParam", {json(), "engine not ready"}},
      {"EffectHasGUI", {json(), "engine not ready"}},
      {"EffectParamText", {json(), "engine not ready"}},
  };
  // want.at throws for a name missing from the map, so adding an operation without an expected
  // answer fails the test instead of passing unchecked.
  for (const auto& [name, args] : operations("ch", 1, 0)) {
    const auto got = invoke(d, name, args);
    EXPECT_EQ(got.value, want.at(name).value) << name;
    EXPECT_EQ(got.error, want.at(name).error) << name;
  }
  // Editor requests before the queue exists are dropped; the answer is true.
  EXPECT_EQ(invoke(d, "OpenEffectGUI", json::array({"ch", 1, 0, "Gain"})).value, true);
}

// Starts the application with a real engine and gives it one channel and bus 2, both on device
// "none"; the operations are bound only after the engine exists.
class AppEffectsOnEngine : public testing::Test {
 protected:
  void SetUp() override {
    SORV_NEED_SOUND_SERVER();
    // The returned path is the module that later SetEffectSlot calls load into slots.
    path_ = folders_.install("test_plugins", "a/t.clap");
    // Startup output is captured and thrown away so it does not mix with the test's own output
    // checks.
    testing::internal::CaptureStdout();
    a_.OnStartup(nullptr);
    testing::internal::GetCapturedStdout();
    e_ = a_.audioEngine();
    // A fatal failure here skips the test body, and TearDown then sees a null engine and does not
    // shut down.
    ASSERT_NE(e_, nullptr);
    engine::ChannelConfig c;
    c.deviceId = "none";
    // ch_ keeps the index the engine gave the new channel; 77 is used elsewhere as an index no
    // channel has.
    ch_ = *engine::AddChannel(*e_, c);
    engine::BusConfig b;
    // Bus 2 is the only configured bus, so bus 5 answers as missing.
    b.index = 2;
    b.deviceId = "none";
    ASSERT_TRUE(engine::SetBus(*e_, b));
    app::BindOperations(d_, a_);
  }
  void TearDown() override {
    if (e_) a_.OnShutdown(nullptr);
  }

  hosttest::Folders folders_;
  std::string path_;
  app::DesktopApp a_;
  app::Dispatch d_;
  // Held so tests can look at the engine's chains directly after the operations ran.
  std::shared_ptr<engine::Engine> e_;
  std::int64_t ch_ = 0;
};

// Empty chains and missing targets answer the empty value of each operation, never an error.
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
    for (const auto& [name, args] : operations(s.kind, s.index, s.slot)) {
      const auto got = invoke(d_, name, args);
      // The call still runs for the missing targets; only SetEffectSlot's answer is left unchecked
      // here, since it gives error texts there.
      if (name == "SetEffectSlot" && s.index != ch_ && s.index != 2) continue;  // errors below
      EXPECT_EQ(got.value, want.at(name).value) << name << ", " << s.what;
      EXPECT_EQ(got.error, want.at(name).error) << name << ", " << s.what;
    }
  }
}

// The cases share state and run in order: after "loads" the channel chain holds one slot, so slot
// 2 is past its end, while bus slot 1 is accepted because it equals the chain's length of one.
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
  // Both bus slots hold path_: the unknown path and the path outside the folders were replaced by
  // the module offering the id, and "clears" left the channel chain empty.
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
  // The state text is canonical base64: decoding and encoding again gives back the same text.
  const auto bytes = base::base64Decode(*state);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(base::base64Encode(*bytes), *state);

  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // Each text, accepted or refused, must leave the plug-in in the same state; refusals answer
  // false rather than an error.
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
  // The test plug-in reports seven parameters, the first named Gain; parameter 1 at 0.5 formats as
  // the text below.
  EXPECT_EQ(params->size(), 7u);
  EXPECT_EQ((*params)[0]["name"], "Gain");
  EXPECT_EQ(*a_.EffectParamText("ch", ch_, 0, 1, 0.5), "Gain=0.500");
  EXPECT_TRUE(*a_.EffectHasGUI("ch", ch_, 0));
}

// While another plug-in holds the plug-in thread (its editor opens slowly),
// the slot's state and parameters cannot be read or loaded: each operation
// says so, never answering an empty state, a refusal or no parameters.
TEST_F(AppEffectsOnEngine, BusyPluginThreadIsSaidSo) {
  // A second plug-in in bus 2 whose editor opening can be held, keeping the shared plug-in thread
  // busy.
  const std::string slow = folders_.install("test_plugins", "b/slow.clap");
  hosttest::Control slowCtl(slow);
  ASSERT_EQ(a_.SetEffectSlot("ch", ch_, 0, path_, kGain), "");
  ASSERT_EQ(a_.SetEffectSlot("bus", 2, 0, slow, kGain), "");
  const std::string state = *a_.EffectState("ch", ch_, 0);
  hosttest::ShortCallLimit limit;
  // Setting hold_gui before the open request makes the editor stall; in_gui_hold confirms it is
  // stalled before the checks run.
  hosttest::store(slowCtl->hold_gui, 1);
  a_.OpenEffectGUI("bus", 2, 0, "slow");
  ASSERT_TRUE(hosttest::eventually([&] { return hosttest::load(slowCtl->in_gui_hold) == 1; }));

  const std::string busy = std::string("clap: ") + kGain + " cannot be reached: the plug-in thread is busy";
  const std::vector<std::pair<std::string, json>> held = {
      {"EffectState", json::array({"ch", ch_, 0})},
      {"SetEffectState", json::array({"ch", ch_, 0, state})},
      {"GetEffectParams", json::array({"ch", ch_, 0})},
  };
  for (const auto& [op, args] : held) {
    const auto got = invoke(d_, op, args);
    EXPECT_EQ(got.error, busy) << op;
    // A busy thread gives an error with a null value, never an empty or false answer.
    EXPECT_EQ(got.value, json()) << op;
  }
  // Releasing the editor frees the thread, and the same SetEffectState call succeeds again.
  hosttest::store(slowCtl->hold_gui, 0);
  ASSERT_TRUE(hosttest::eventually([&] { return invoke(d_, "SetEffectState", held[1].second).value == true; }));
}

// The editor-window loop finds the slot's plug-in and opens or closes its
// editor; a request for an empty slot is dropped without a line.
TEST_F(AppEffectsOnEngine, EditorLoopOpensAndClosesTheSlotsEditor) {
  hosttest::Control ctl(path_);
  ASSERT_EQ(a_.SetEffectSlot("ch", ch_, 0, path_, kGain), "");
  testing::internal::CaptureStdout();
  // An empty slot still answers true but prints nothing; only the slot 0 request writes the two
  // expected lines.
  EXPECT_TRUE(a_.OpenEffectGUI("ch", ch_, 1, "Nothing here"));
  EXPECT_TRUE(a_.OpenEffectGUI("ch", ch_, 0, "Gain — Kanal 1"));
  ASSERT_TRUE(hosttest::eventually([&] { return hosttest::load(ctl->gui_shown) == 1; }));
  a_.CloseEffectGUI("ch", ch_, 0);
  ASSERT_TRUE(hosttest::eventually([&] { return hosttest::load(ctl->gui_destroyed) == 1; }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[gui] opening Gain — Kanal 1\n[gui] open dispatched\n");
}

// The page's algorithm operations find the slot's plug-in; an empty slot
// answers the empty text or "no effect in this slot".
TEST_F(AppEffectsOnEngine, AirwindowsAlgorithmOfASlot) {
  // A second module whose plug-in exposes an algorithm that the page can read and switch.
  const std::string aw = folders_.install("consolidated", "a/aw.clap");
  ASSERT_EQ(a_.SetEffectSlot("bus", 2, 0, aw, "com.airwindows.consolidated"), "");
  ASSERT_EQ(a_.SetEffectSlot("ch", ch_, 0, path_, kGain), "");
  struct Case {
    const char* what;
    std::string op;
    json args, want;
  };
  // The cases run in order: the read back sees the switch made two cases before.
  const std::vector<Case> cases = {
      {"read", "AirwindowsAlgorithm", {"bus", 2, 0}, "PurestGain"},
      {"switch", "SetAirwindowsAlgorithm", {"bus", 2, 0, "Air"}, ""},
      {"read back", "AirwindowsAlgorithm", {"bus", 2, 0}, "Air"},
      {"refused", "SetAirwindowsAlgorithm", {"bus", 2, 0, "Nope"}, "unknown algorithm: Nope"},
      {"a plug-in with another state", "AirwindowsAlgorithm", {"ch", ch_, 0}, ""},
      {"empty slot", "AirwindowsAlgorithm", {"bus", 2, 1}, ""},
      {"switch in an empty slot", "SetAirwindowsAlgorithm", {"ch", ch_, 1, "Air"},
       "no effect in this slot"},
  };
  for (const auto& c : cases) {
    const auto got = invoke(d_, c.op, c.args);
    // Refusals come back as a text value, so every case, failing ones too, has an empty error.
    EXPECT_EQ(got.error, "") << c.what;
    EXPECT_EQ(got.value, c.want) << c.what;
  }
}

}  // namespace

#endif
