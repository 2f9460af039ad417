/*
 * Checks a loaded test plug-in's parameter listing, parameter texts and state save and load, each
 * test building its own instance through Loaded. The state tests set parameters, process once and
 * save. They then load that state into a second instance of the same module copy and require a
 * byte-identical second save. Plug-ins without parameters or state give empty listings, empty
 * texts and refused loads.
 */
#include "clap/instance.h"

#include "plugin_fixture.h"
#include "support/audio_thread_scope.h"

namespace {

using hosttest::Control;
using hosttest::Folders;
using hosttest::load;
using hosttest::loaded;
using hosttest::store;

struct Loaded {
  // Installs the module, opens its control hook and loads id at 48000 Hz with up to 8192 frames; a
  // failed load is only recorded, leaving inst null.
  explicit Loaded(const std::string& id) {
    path = folders.install("test_plugins", "a/t.clap");
    ctl = std::make_unique<Control>(path);
    auto r = clap::Load(path, id, 48000, 8192);
    EXPECT_TRUE(r) << r.error().text;
    if (r) inst = std::move(*r);
  }
  // Members are destroyed in reverse order, so inst goes before the hook closes its module handle
  // and before the folders are removed.
  Folders folders;
  std::string path;
  std::unique_ptr<Control> ctl;
  std::unique_ptr<clap::Instance> inst;
};

TEST(Params, ListsVisibleParametersWithValuesAndTexts) {
  Loaded p("sorv.test.gain");
  auto params = p.inst->Params();
  ASSERT_TRUE(params && *params);
  nlohmann::ordered_json got = **params;
  // Hidden (3) and read-only (4) are left out; 7 cannot report its value, so
  // it reads 0 with the text for 0; 8 has no text.
  const auto want = nlohmann::ordered_json::parse(R"([
    {"id":1,"name":"Gain","module":"Main","min":0.0,"max":2.0,"default":1.0,"value":1.0,"stepped":false,"text":"Gain=1.000"},
    {"id":2,"name":"Mode","module":"Main","min":0.0,"max":3.0,"default":0.0,"value":0.0,"stepped":true,"text":"Clean"},
    {"id":5,"name":"Bypass","module":"Main","min":0.0,"max":1.0,"default":0.0,"value":0.0,"stepped":true,"text":"Bypass=0.000"},
    {"id":6,"name":"Phase","module":"Extra/Deep","min":0.0,"max":360.0,"default":90.0,"value":90.0,"stepped":false,"text":"Phase=90.000"},
    {"id":7,"name":"NoValue","module":"Extra","min":0.0,"max":1.0,"default":0.5,"value":0.0,"stepped":false,"text":"NoValue=0.000"},
    {"id":8,"name":"NoText","module":"Extra","min":0.0,"max":1.0,"default":0.25,"value":0.25,"stepped":false,"text":""},
    {"id":9,"name":"Mod","module":"Extra","min":-1.0,"max":1.0,"default":0.0,"value":0.0,"stepped":false,"text":"Mod=0.000"}
  ])");
  EXPECT_EQ(got, want) << got.dump(1);
  // The JSON mapping reads back what it wrote.
  EXPECT_EQ(nlohmann::ordered_json(got.get<std::vector<clap::ParamInfo>>()), got);
}

TEST(Params, TextsAndPluginsWithoutParameters) {
  Loaded p("sorv.test.gain");
  const struct {
    std::uint32_t id;
    double value;
    std::string want;
  } cases[] = {{2, 2, "Hot"}, {1, 0.5, "Gain=0.500"}, {8, 0.5, ""}, {999, 1, ""}};
  for (const auto& c : cases) EXPECT_EQ(p.inst->ParamText(c.id, c.value), c.want) << c.id;

  Loaded noop("sorv.test.noop");
  auto none = noop.inst->Params();
  ASSERT_TRUE(none && *none);
  EXPECT_TRUE((*none)->empty());
  EXPECT_EQ(noop.inst->ParamText(1, 1), "");
}

TEST(State, SaveLoadSaveRoundTripIsByteIdentical) {
  // A fresh instance for each size; the save grows by exactly state_extra bytes, so the states
  // range from a few bytes to far larger ones.
  for (std::uint32_t extra : {0u, 1u, 4000u, 10000u, 100000u}) {
    Loaded a("sorv.test.gain");
    store((*a.ctl)->state_extra, extra);
    a.inst->SetParam(1, 0.3);
    a.inst->SetParam(2, 2);
    std::vector<float> l(16, 1.f), r(16, 1.f);
    {
      testsupport::AudioThreadScope audio;
      a.inst->ProcessInPlace(l, r);
    }
    auto saved = a.inst->SaveState();
    ASSERT_TRUE(saved && *saved);
    const auto& first = *saved;
    // The fixed part is 4 + 72 + 4 = 80 bytes, so an extra of 4000 expects 4080 and an extra of
    // 100000 expects 100080.
    EXPECT_EQ(first->size(), 4 + 9 * 8 + 4 + extra);

    auto b = clap::Load(a.path, "sorv.test.gain", 48000, 8192);
    ASSERT_TRUE(b);
    // Both instances share this control, so an equal second save cannot come from the new value 7,
    // only from the loaded state.
    store((*a.ctl)->state_extra, 7u);
    ASSERT_EQ(loaded((*b)->LoadState(*first)), "accepted");
    auto second = (*b)->SaveState();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(*first, **second) << extra;
    auto params = (*b)->Params();
    ASSERT_TRUE(params && *params);
    // Index 0 is parameter 1 and index 1 is parameter 2, in listing order.
    EXPECT_DOUBLE_EQ((**params)[0].value, 0.3);
    EXPECT_EQ((**params)[1].text, "Hot");
  }
}

TEST(State, RefusalsAndPluginsWithoutState) {
  Loaded p("sorv.test.gain");
  const std::vector<std::uint8_t> garbage = {'N', 'O', 'P', 'E', 0, 0, 0, 0};
  EXPECT_EQ(loaded(p.inst->LoadState({})), "refused");
  EXPECT_EQ(loaded(p.inst->LoadState(garbage)), "refused");
  auto saved = p.inst->SaveState();
  ASSERT_TRUE(saved && *saved);
  const auto& good = *saved;
  // A good state with one trailing byte is refused, so a load must consume exactly the saved
  // bytes.
  auto longer = *good;
  longer.push_back(0);
  EXPECT_EQ(loaded(p.inst->LoadState(longer)), "refused");
  EXPECT_EQ(loaded(p.inst->LoadState(*good)), "accepted");
  // A refused save is an error, never an empty state.
  store((*p.ctl)->refuse_save, 1);
  const auto refused = p.inst->SaveState();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "clap: sorv.test.gain refused to save its state");

  Loaded noop("sorv.test.noop");
  // A plug-in without state saves as an empty optional, not as an error.
  EXPECT_EQ(noop.inst->SaveState().value(), std::nullopt);
  EXPECT_EQ(loaded(noop.inst->LoadState(*good)), "refused");
}

}  // namespace
