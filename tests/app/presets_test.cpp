// Preset files, "lastpreset.txt", the renamed driver's identifiers and the
// preset and Companion operations as the page calls them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "app/settings/config_dir.h"
#include "app/bridge/dispatch.h"
#include "app/files/driver_ids.h"
#include "app/files/preset.h"
#include "app/files/preset_limits.h"
#include "support/test_shell.h"
#include "support/hostile_json.h"
#include "support/pulse_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using apptest::readAll;

// A mixer with every field of every record set to something other than its
// zero value.
app::Preset fullPreset() {
  // One plug-in slot is reused in the channel's and the bus's chain, so one round trip covers
  // slots in both kinds of record.
  const json slot = {{"path", "/usr/lib/clap/comp.clap"}, {"id", "org.example.comp"}, {"name", "Comp"},
                     {"params", {{"1", 0.5}, {"7", -3.0}}}, {"state", "AAEC"}};
  // These 36 keys are the per-channel count the save test expects, so adding or dropping a field
  // here also changes that test's number.
  const json channel = {
      {"id", 3}, {"name", "Mic 1"}, {"deviceId", "6d6963"}, {"deviceName", "USB Mic"}, {"isLoopback", true},
      {"sckPid", 4242}, {"sckAppName", "player"}, {"fxChain", {slot}}, {"gainDB", 6.5}, {"gainEnabled", true},
      {"pan", -0.25}, {"panEnabled", true}, {"faderDB", -3}, {"faderEnabled", true}, {"eqMode", 4},
      {"eqGains", {1, -2, 3.5}}, {"eqEnabled", true}, {"mute", true}, {"solo", true}, {"busAssignments", {0, 3}},
      {"busSends", {{"3", -6.0}}}, {"talkback", true}, {"lowCut", true}, {"lowCutHz", 80}, {"lowCutSlope", 2},
      {"meterLufs", true}, {"netName", "Stage"}, {"netAddr", "239.1.2.3"}, {"netPort", 5004}, {"netRate", 48000},
      {"netChans", 2}, {"netBits", 24}, {"netBufMs", 20}, {"netDirect", true}, {"inChan", 2}, {"inMono", true}};
  // These 31 keys match the per-bus count checked after saving; fxPath, fxId and fxParams sit
  // alongside fxChain, so both forms are written and read back.
  const json bus = {
      {"index", 3}, {"name", "Monitor"}, {"deviceId", "6f7574"}, {"deviceName", "Speakers"}, {"faderDB", -1.5},
      {"mute", true}, {"eqMode", 3}, {"eqGains", {0.5, -0.5}}, {"eqEnabled", true}, {"peqOn", true},
      {"peq", {{{"on", true}, {"type", "PK"}, {"freq", 1000.0}, {"gain", -3.0}, {"q", 2.0}}}}, {"peqPreamp", -2.0},
      {"delayMS", 12.5}, {"xoverMode", "bp"}, {"xoverFreq", 100.0}, {"xoverFreq2", 2000.0}, {"xoverSlope", 24},
      {"limiterOff", true}, {"meterLufs", true}, {"fxPath", "/old.clap"}, {"fxId", "old.id"},
      {"fxParams", {{"2", 0.25}}}, {"fxChain", {slot}}, {"netOut", true}, {"netName", "Out"},
      {"netAddr", "239.9.9.9"}, {"netPort", 5006}, {"netMulticast", true}, {"webOut", true}, {"outChan", 4},
      {"outMono", true}};
  const json cue = {{"deviceId", "637565"}, {"deviceName", "Phones"}, {"faderDB", -9.0}, {"mute", true},
                    {"eqMode", 1}, {"eqGains", {2.0}}, {"eqEnabled", true}, {"limiterOff", true}};
  // Built as JSON and converted with the Preset's JSON conversion; a key that conversion does not
  // read would be dropped here and show up as a smaller key count in the file.
  return json{{"version", 1},
              {"channels", {channel}},
              {"buses", {bus}},
              {"cue", cue},
              {"lufsTarget", -16.0},
              {"hotkeys", {{{"target", "ch:3"}, {"action", "mute"}, {"keys", "Ctrl+Alt+KeyM"}}}},
              {"hotkeyStepDB", 1.5}}
      .get<app::Preset>();
}

// Each test gets a presets folder under the fixture's folder to save into. lastPreset is where the
// remembered preset path is read back from, under SorvaneX.
class Presets : public apptest::AppFixture {
 protected:
  Presets() : AppFixture("presets") {}
  void SetUp() override {
    AppFixture::SetUp();
    fs::create_directories(dir_ / "presets");
  }
  // Every operation goes through the dispatch table as the page would call it, with an empty
  // argument list by default.
  app::CallResult call(const char* op, json args = json::array()) { return d_.Invoke(op, args); }
  fs::path preset(const std::string& name) { return dir_ / "presets" / name; }
  fs::path lastPreset() { return dir_ / "SorvaneX" / "lastpreset.txt"; }
};

TEST_F(Presets, EveryFieldSurvivesSaveAndLoad) {
  auto p = fullPreset();
  p.version = 7;  // whatever the page sent, the file says 1
  ASSERT_TRUE(app::writePreset(preset("full.json").string(), p));
  const auto back = app::readPreset(preset("full.json").string());
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(back->version, 1);
  // With version matched to what the file holds, the whole-record comparison checks every other
  // field of the round trip.
  p.version = 1;
  EXPECT_EQ(*back, p);
  // Every key of every record is in the file (nothing set was dropped).
  const auto j = json::parse(readAll(preset("full.json")));
  // The counts equal the fields set in fullPreset, so a key left out when writing fails here even
  // if reading would fill a default.
  EXPECT_EQ(j["channels"][0].size(), 36u);
  EXPECT_EQ(j["buses"][0].size(), 31u);
  EXPECT_EQ(j["cue"].size(), 8u);
  // The first 22 bytes fix the two-space indent and that version comes first and channels second.
  EXPECT_EQ(readAll(preset("full.json")).substr(0, 22), "{\n  \"version\": 1,\n  \"c");
  struct stat st {};
  ASSERT_EQ(::stat(preset("full.json").c_str(), &st), 0);
  // Only the permission bits are compared: read for everyone, write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Presets, KeysInOrderAndEmptyOnesLeftOut) {
  ASSERT_TRUE(app::writePreset(preset("empty.json").string(), app::Preset{}));
  // Preset{} writes only version and both lists; the cue, loudness target, hotkeys and step are
  // omitted at their empty values.
  EXPECT_EQ(readAll(preset("empty.json")), "{\n  \"version\": 1,\n  \"channels\": [],\n  \"buses\": []\n}\n");
  // A file of another version loads unchanged.
  std::ofstream(preset("v7.json")) << R"({"version":7,"channels":null,"lufsTarget":-23,"unknown":true})";
  const auto v7 = app::readPreset(preset("v7.json").string());
  ASSERT_TRUE(v7.ok()) << v7.error().text;
  // The version is kept as read, null channels are accepted, the unknown key is ignored, and with
  // no cue in the file the optional cue stays empty.
  EXPECT_EQ(v7->version, 7);
  EXPECT_EQ(v7->lufsTarget, -23);
  EXPECT_FALSE(v7->cue);
}

TEST_F(Presets, ReadErrors) {
  const fs::path fifo = preset("fifo.json");
  // The expected error is "not a regular file", so the pipe is refused without waiting for a
  // writer that never comes.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: the file is not written
    std::string error;
  };
  // cap.json is exactly kMaxPresetBytes of '[', so it passes the size bound and is refused for its
  // depth at 128 levels.
  std::vector<Case> cases = {
      {"missing.json", std::nullopt, "open " + preset("missing.json").string() + ": No such file or directory"},
      {"fifo.json", std::nullopt, "open " + fifo.string() + ": not a regular file"},
      // The file is named and what is wrong is said in plain words, with
      // the path to a field of the wrong kind.
      {"syntax.json", "{\"version\": 1,\n\"buses\": [", "invalid preset: syntax.json is not JSON (line 2)"},
      {"type.json", R"({"channels": {"id": 1}})", "invalid preset: type.json: channels is a record, not a list"},
      {"field.json", R"({"channels": [{"name": "A"}, {"name": 5}]})",
       "invalid preset: field.json: channels[1].name is a number, not text"},
      {"deep.json", R"({"buses": [{"index": 0, "peq": [{"freq": "loud"}]}]})",
       "invalid preset: deep.json: buses[0].peq[0].freq is text, not a number"},
      {"cue.json", R"({"cue": {"faderDB": true}})", "invalid preset: cue.json: cue.faderDB is true or false, not a number"},
      {"list.json", "[]", "invalid preset: list.json is a list, not a record"},
      {"huge.json", R"({"lufsTarget": 1e309})", "invalid preset: huge.json has the number '1e309', which is too large"},
      // Nesting as large as a preset file may be.
      {"cap.json", std::string(app::kMaxPresetBytes, '['), "invalid preset: cap.json nests deeper than 128 levels"},
  };
  // Each hostile sample becomes a file named after its label, and the expected text is that name
  // followed by the sample's own problem text.
  for (const auto& h : testsupport::hostileJson()) {
    cases.push_back({h.what + ".json", h.text, "invalid preset: " + h.what + ".json " + h.problem});
  }
  for (const auto& c : cases) {
    // Cases without content read a path that was never written, or the FIFO made above.
    if (c.content) std::ofstream(preset(c.name)) << *c.content;
    const auto r = app::readPreset(preset(c.name).string());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
  }
}

// A list of n copies of `entry`.
json many(std::size_t n, const json& entry) { return json(std::vector<json>(n, entry)); }
// A record of n parameter values (or sends) keyed "0", "1", ...
json keyed(std::size_t n) {
  // Every value is 0.5; only the number of keys matters to the limits.
  json o = json::object();
  for (std::size_t i = 0; i < n; ++i) o[std::to_string(i)] = 0.5;
  return o;
}

// Each list and text a preset holds, at its limit (read) and one past it
// (refused naming the file and the place, before any record is built); and
// the widest a file under the value bound can be, a million empty records.
TEST_F(Presets, PresetsWiderThanTheMixerAreRefusedNamingTheFile) {
  // Each helper wraps its fields in a one-element list, which is why the expected paths read
  // channels[0], buses[0] and fxChain[0].
  const json empty = json::object();
  const auto text = [](std::size_t n) { return json(std::string(n, 'x')); };
  const auto channel = [](json fields) { return json{{"channels", json::array({std::move(fields)})}}; };
  const auto bus = [](json fields) { return json{{"buses", json::array({std::move(fields)})}}; };
  const auto slot = [](json fields) { return json{{"fxChain", json::array({std::move(fields)})}}; };
  struct Case {
    std::string where;  // the path in the refusal
    std::size_t limit;
    std::function<json(std::size_t)> preset;  // with n entries or bytes
    const char* what;                          // "entries" or "text"
  };
  // Some limits are fixed numbers (16 buses and sends, 31 EQ gains, 20 PEQ bands), the rest come
  // from preset_limits, so a changed constant moves its case with it.
  const std::vector<Case> cases = {
      {"channels", app::kMaxPresetChannels, [&](std::size_t n) { return json{{"channels", many(n, empty)}}; }, "entries"},
      {"buses", 16, [&](std::size_t n) { return json{{"buses", many(n, empty)}}; }, "entries"},
      {"hotkeys", app::kMaxPresetHotkeys, [&](std::size_t n) { return json{{"hotkeys", many(n, empty)}}; }, "entries"},
      {"channels[0].fxChain", app::kMaxPresetSlots, [&](std::size_t n) { return channel({{"fxChain", many(n, empty)}}); }, "entries"},
      {"channels[0].eqGains", 31, [&](std::size_t n) { return channel({{"eqGains", many(n, 0.0)}}); }, "entries"},
      {"channels[0].busAssignments", 16, [&](std::size_t n) { return channel({{"busAssignments", many(n, 0)}}); }, "entries"},
      {"channels[0].busSends", 16, [&](std::size_t n) { return channel({{"busSends", keyed(n)}}); }, "entries"},
      {"channels[0].fxChain[0].params", app::kMaxPresetParams,
       [&](std::size_t n) { return channel(slot({{"params", keyed(n)}})); }, "entries"},
      {"buses[0].fxChain", app::kMaxPresetSlots, [&](std::size_t n) { return bus({{"fxChain", many(n, empty)}}); }, "entries"},
      {"buses[0].eqGains", 31, [&](std::size_t n) { return bus({{"eqGains", many(n, 0.0)}}); }, "entries"},
      {"buses[0].peq", 20, [&](std::size_t n) { return bus({{"peq", many(n, empty)}}); }, "entries"},
      {"buses[0].fxParams", app::kMaxPresetParams, [&](std::size_t n) { return bus({{"fxParams", keyed(n)}}); }, "entries"},
      {"buses[0].fxChain[0].params", app::kMaxPresetParams,
       [&](std::size_t n) { return bus(slot({{"params", keyed(n)}})); }, "entries"},
      {"cue.eqGains", 31, [&](std::size_t n) { return json{{"cue", {{"eqGains", many(n, 0.0)}}}}; }, "entries"},
      {"channels[0].name", app::kMaxPresetText, [&](std::size_t n) { return channel({{"name", text(n)}}); }, "text"},
      {"channels[0].deviceId", app::kMaxPresetText, [&](std::size_t n) { return channel({{"deviceId", text(n)}}); }, "text"},
      {"channels[0].fxChain[0].path", app::kMaxPresetText,
       [&](std::size_t n) { return channel(slot({{"path", text(n)}})); }, "text"},
      {"buses[0].netName", app::kMaxPresetText, [&](std::size_t n) { return bus({{"netName", text(n)}}); }, "text"},
      {"buses[0].fxChain[0].id", app::kMaxPresetText, [&](std::size_t n) { return bus(slot({{"id", text(n)}})); }, "text"},
      {"cue.deviceName", app::kMaxPresetText, [&](std::size_t n) { return json{{"cue", {{"deviceName", text(n)}}}}; }, "text"},
      {"hotkeys[0].keys", app::kMaxPresetText,
       [&](std::size_t n) { return json{{"hotkeys", json::array({{{"keys", text(n)}}})}}; }, "text"},
  };
  // The same file is truncated and rewritten for every case and both sizes, so nothing from a
  // longer earlier dump remains.
  for (const auto& c : cases) {
    const std::string file = preset("wide.json").string();
    // At exactly the limit the preset must load.
    std::ofstream(file, std::ios::trunc) << c.preset(c.limit).dump();
    const auto fits = app::readPreset(file);
    EXPECT_TRUE(fits.ok()) << c.where << ": " << fits.error().text;
    // One more entry or byte than the limit must be refused.
    std::ofstream(file, std::ios::trunc) << c.preset(c.limit + 1).dump();
    const auto r = app::readPreset(file);
    ASSERT_FALSE(r.ok()) << c.where;
    const std::string over = std::to_string(c.limit + 1), most = std::to_string(c.limit);
    // For the bus list (limit 16) the text is "buses[0]... holds 17 entries; the mixer takes at
    // most 16"; for a name it is "is a text of N+1 bytes; at most N fit".
    const std::string problem = std::string(c.what) == "text" ? "is a text of " + over + " bytes; at most " + most + " fit"
                                                              : "holds " + over + " entries; the mixer takes at most " + most;
    EXPECT_EQ(r.error().text, "invalid preset: wide.json: " + c.where + " " + problem);
  }
  // A plug-in's saved state is bounded by the file alone.
  std::ofstream(preset("state.json"), std::ios::trunc)
      << channel(slot({{"state", text(8 * app::kMaxPresetText)}})).dump();
  // Eight times the text limit still loads, so state is not held to kMaxPresetText.
  EXPECT_TRUE(app::readPreset(preset("state.json").string()).ok());
  // A million values of empty records, 3 MB: refused, and so is the same
  // width of buses.
  for (const char* key : {"channels", "buses"}) {
    // 999000 empty records; the refusal names the entry count, and starts_with leaves the rest of
    // the message free.
    std::ofstream(preset("million.json"), std::ios::trunc) << json{{key, many(999'000, empty)}}.dump();
    const auto r = app::readPreset(preset("million.json").string());
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_TRUE(r.error().text.starts_with(std::string("invalid preset: million.json: ") + key + " holds 999000 entries"))
        << r.error().text;
  }
}

// Loading such a file answers the refusal; at start it is not handed to the
// page, and the quick save does not write the page's empty mixer over it.
TEST_F(Presets, AWidePresetIsNeitherLoadedNorReplacedByTheQuickSave) {
  startWithoutEngine();
  const std::string wide = preset("wide.json").string();
  // One channel past kMaxPresetChannels; the expected "257 entries" shows that limit is 256.
  std::ofstream(wide) << json{{"channels", many(app::kMaxPresetChannels + 1, json::object())}}.dump();
  const std::string before = readAll(wide);
  shell_.queueFileAnswer(wide);
  const auto loaded = call("LoadPreset");
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().text.starts_with("invalid preset: wide.json: channels holds 257 entries"))
      << loaded.error().text;
  fs::create_directories(lastPreset().parent_path());
  // The wide file is made the remembered preset, so AutoLoadPreset meets it and answers null
  // instead of handing it to the page.
  std::ofstream(lastPreset()) << wide;
  EXPECT_EQ(*call("AutoLoadPreset"), nullptr);
  // The quick save is refused naming the remembered path, and the file stays byte for byte as it
  // was.
  const auto q = call("SavePresetQuick", json::array({json::object()}));
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().text, "the preset \"" + wide + "\" could not be read at start; save the mixer under a name first");
  EXPECT_EQ(readAll(wide), before);
}

TEST_F(Presets, ReplacingKeepsThePreviousFileAsBackup) {
  const auto path = preset("live.json").string();
  auto first = fullPreset();
  ASSERT_TRUE(app::writePreset(path, first));
  // No backup on the first write, since there was no earlier file to keep.
  EXPECT_FALSE(fs::exists(path + ".bak"));
  ASSERT_TRUE(app::writePreset(path, app::Preset{}));
  // value_or({}) yields an empty Preset if the backup cannot be read, and that would then differ
  // from first.
  EXPECT_EQ(app::readPreset(path + ".bak").value_or({}), first);
  EXPECT_TRUE(app::readPreset(path)->channels.empty());
}

TEST_F(Presets, KilledWhileSavingLeavesTheOldOrTheNewFile) {
  // Large presets make each save take long enough to be cut short often.
  const auto path = preset("kill.json").string();
  // About 2 MiB of plug-in state plus i % 977 bytes, so successive saves differ in size and each
  // carries its own "round i" name.
  auto big = [](int i) {
    auto p = fullPreset();
    p.channels[0].fxChain[0].state = std::string(static_cast<std::size_t>((2 << 20) + i % 977), 'A');
    p.channels[0].name = "round " + std::to_string(i);
    return p;
  };
  ASSERT_TRUE(app::writePreset(path, big(0)));
  for (int round = 0; round < 15; ++round) {
    // The child only writes, forever; SIGKILL is its only end, and it may fall at any point of a
    // save.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 1;; ++i) (void)app::writePreset(path, big(i));
    }
    // By precedence this is 5 + (7 * round % 40) ms: round 6 waits 5 + 42 % 40 = 7 ms, so kills
    // land between 5 and 44 ms in.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round % 40));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Either file may be missing, but any that exists must parse and hold a name written by some
    // round, never a torn mixture.
    for (const auto& f : {path, path + ".bak"}) {
      if (!fs::exists(f)) continue;
      const auto p = app::readPreset(f);
      ASSERT_TRUE(p.ok()) << "round " << round << ": " << f << ": " << p.error().text;
      // rfind with position 0 tests that the name starts with "round ".
      EXPECT_EQ(p->channels[0].name.rfind("round ", 0), 0u);
    }
  }
}

// Identifier text of a device whose 256-byte identifier holds `name`.
std::string deviceID(std::string_view name, std::size_t bytes = 256) {
  // The name is cut or zero-padded to `bytes` (256 by default), then each byte becomes two
  // lower-case hex digits: deviceID("A", 2) gives "4100".
  std::string raw(name);
  raw.resize(bytes, '\0');
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : raw) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

TEST(DriverIDs, RenamedIdentifiers) {
  const struct {
    std::string id;
    std::optional<std::string> renamed;
  } cases[] = {
      {deviceID("SorvaneEQ_Out1"), deviceID("SorvaneX_Out1")},
      // Exactly as many bytes as before, the freed one zero.
      {deviceID("SorvaneEQ_Out1", 14), deviceID("SorvaneX_Out1", 14)},
      {deviceID("SorvaneEQ_"), deviceID("SorvaneX_")},
      // Upper-case hex is read; the answer is lower case.
      {"536F7276616E6545515F41", "536f7276616e65585f4100"},
      {deviceID("SorvaneX_Out1"), std::nullopt},
      {deviceID("sorvaneeq_Out1"), std::nullopt},
      {deviceID("SorvaneEQ"), std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"zz", std::nullopt},
      {deviceID(""), std::nullopt},
  };
  // On failure only the first 40 hex digits, 20 bytes of the identifier, are printed.
  for (const auto& c : cases) {
    EXPECT_EQ(app::renamedDriverID(c.id), c.renamed) << c.id.substr(0, 40);
  }
}

TEST(DriverIDs, MigrationOnlyOntoAPresentNewDevice) {
  const std::string oldA = deviceID("SorvaneEQ_A"), newA = deviceID("SorvaneX_A");
  const std::string oldB = deviceID("SorvaneEQ_B"), newB = deviceID("SorvaneX_B");
  const std::string other = deviceID("alsa_output.pci");
  const struct {
    const char* what;
    std::string id, name;
    std::set<std::string> present;
    std::string wantID, wantName;
  } cases[] = {
      {"old absent, new present", oldA, "SorvaneEQ Out A", {newA}, newA, "Sorvane X Out A"},
      {"other names stay", oldA, "My speakers", {newA}, newA, "My speakers"},
      {"old still present", oldA, "SorvaneEQ Out A", {oldA, newA}, oldA, "SorvaneEQ Out A"},
      {"new absent too", oldA, "SorvaneEQ Out A", {newB}, oldA, "SorvaneEQ Out A"},
      {"not the driver", other, "SorvaneEQ Out A", {newA}, other, "SorvaneEQ Out A"},
      {"system default", "", "SorvaneEQ Out A", {newA}, "", "SorvaneEQ Out A"},
      {"second device", oldB, "SorvaneEQ B", {newA, newB}, newB, "Sorvane X B"},
  };
  // Each case puts the same identifier and name on one channel, one bus and the cue, so a
  // migration moves three records or none.
  for (const auto& c : cases) {
    app::Preset p;
    p.channels.push_back({.deviceId = c.id, .deviceName = c.name});
    p.buses.push_back({.deviceId = c.id, .deviceName = c.name});
    p.cue = engine::CueConfig{.deviceId = c.id, .deviceName = c.name};
    const int moved = app::migrateDriverIDs(p, c.present);
    // moved counts the three records only when the identifier changed; otherwise nothing may move.
    EXPECT_EQ(moved, c.wantID == c.id ? 0 : 3) << c.what;
    EXPECT_EQ(p.channels[0].deviceId, c.wantID) << c.what;
    EXPECT_EQ(p.buses[0].deviceName, c.wantName) << c.what;
    EXPECT_EQ(p.cue->deviceId, c.wantID) << c.what;
    EXPECT_EQ(p.cue->deviceName, c.wantName) << c.what;
  }
}

TEST_F(Presets, DialogOperations) {
  startWithoutEngine();
  const std::string saved = preset("saved.json").string();
  const json mixer = nlohmann::json(fullPreset());

  // Nothing remembered yet: the quick save writes nothing.
  EXPECT_EQ(*call("SavePresetQuick", json::array({mixer})), "");
  EXPECT_EQ(*call("AutoLoadPreset"), nullptr);
  // Cancelled dialogs answer the empty value and no error.
  EXPECT_EQ(*call("SavePreset", json::array({mixer})), "");
  EXPECT_EQ(*call("LoadPreset"), nullptr);
  // Neither cancelled dialog remembered a path.
  EXPECT_FALSE(fs::exists(lastPreset()));

  shell_.queueFileAnswer(saved);
  EXPECT_EQ(*call("SavePreset", json::array({mixer})), saved);
  EXPECT_EQ(readAll(lastPreset()), saved);  // the path alone, no line end
  shell_.queueFileAnswer(saved);
  EXPECT_EQ(json(*call("LoadPreset")), mixer);
  // The quick save writes to the remembered path without a dialog, here a mixer with a single bus
  // of index 2, read back below.
  EXPECT_EQ(*call("SavePresetQuick", json::array({json{{"buses", {{{"index", 2}}}}}})), saved);
  EXPECT_EQ(app::readPreset(saved)->buses.at(0).index, 2);
  EXPECT_EQ(readAll(lastPreset()), saved);

  // A load error is answered and the remembered path stays.
  shell_.queueFileAnswer(preset("nope.json").string());
  // A failed load must not replace the remembered path, checked right after.
  const auto r = call("LoadPreset");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "open " + preset("nope.json").string() + ": No such file or directory");
  EXPECT_EQ(readAll(lastPreset()), saved);

  const auto dialogs = shell_.dialogs();
  // Five dialogs: the two cancelled ones, the save, the load and the failed load; the quick saves
  // open none.
  ASSERT_EQ(dialogs.size(), 5u);
  for (const auto& d : dialogs) {
    EXPECT_EQ(d.filterName, "JSON (*.json)");
    EXPECT_EQ(d.filterPattern, "*.json");
  }
  EXPECT_EQ(dialogs[0].title, "Save Mixer Preset");
  EXPECT_EQ(dialogs[0].defaultName, "mixer-preset.json");
  EXPECT_EQ(dialogs[1].title, "Load Mixer Preset");
  // The dialogs open in the user's preset folder until a preset was saved,
  // then in that preset's folder; never in the program's working folder.
  const std::string own = (dir_ / "SorvaneX" / "presets").string();
  const std::string used = (dir_ / "presets").string();
  // The first three dialogs come before any save finished, so they open in the user's folder; the
  // fourth and fifth follow the save into presets.
  const std::string folders[] = {own, own, own, used, used};
  for (std::size_t i = 0; i < dialogs.size(); ++i) EXPECT_EQ(dialogs[i].defaultDir, folders[i]) << i;
  EXPECT_TRUE(fs::is_directory(own));
}

TEST_F(Presets, QuickSaveRefusedAfterTheRememberedPresetFailedToLoad) {
  startWithoutEngine();
  const std::string live = preset("live.json").string();
  std::ofstream(live) << R"({"version":1,"channels":[{"name":"Vocals"}],"buses":[)";  // cut short
  const std::string before = readAll(live);
  fs::create_directories(lastPreset().parent_path());
  std::ofstream(lastPreset()) << live;
  // The remembered file is cut short and fails to parse, so nothing is offered to the page.
  EXPECT_EQ(*call("AutoLoadPreset"), nullptr);
  const json empty = json::object();
  const auto q = call("SavePresetQuick", json::array({empty}));
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().text, "the preset \"" + live + "\" could not be read at start; save the mixer under a name first");
  EXPECT_EQ(readAll(live), before);
  // Saving under a name lifts the refusal; the replaced file is kept.
  shell_.queueFileAnswer(live);
  // Saving through the dialog over the broken file keeps it as .bak and lifts the refusal, so the
  // quick save that follows writes again.
  EXPECT_EQ(*call("SavePreset", json::array({empty})), live);
  EXPECT_EQ(readAll(live + ".bak"), before);
  EXPECT_EQ(*call("SavePresetQuick", json::array({empty})), live);

  // A remembered path with a line end names no file: null, not an error.
  std::ofstream(lastPreset()) << live << "\n";
  EXPECT_EQ(*call("AutoLoadPreset"), nullptr);
}

// Started without a reachable sound server the page cannot build the
// remembered preset's mixer: it is not offered, the page learns why, and
// the quick save refuses to write the page's empty mixer over it.
TEST_F(Presets, QuickSaveRefusedWhenAudioFailedAtStart) {
  const std::string show = preset("show.json").string();
  ASSERT_TRUE(app::writePreset(show, fullPreset()));
  const std::string before = readAll(show);
  fs::create_directories(lastPreset().parent_path());
  std::ofstream(lastPreset()) << show;
  // Before OnStartup the status reads "starting".
  EXPECT_EQ(a_.AudioStatus().state, "starting");
  startWithoutEngine();
  const auto status = a_.AudioStatus();
  EXPECT_EQ(status.state, "failed");
  EXPECT_TRUE(status.error.starts_with("audio context failed: ")) << status.error;
  // The page's AudioStatus operation answers the same state and error as the app's own status.
  EXPECT_EQ(json(*call("AudioStatus")), (json{{"state", "failed"}, {"error", status.error}}));
  // Refused whether or not the page asked for the preset.
  const auto q = call("SavePresetQuick", json::array({json::object()}));
  ASSERT_FALSE(q.ok());
  // The refusal carries the start failure's text in parentheses, so the page can show why.
  EXPECT_EQ(q.error().text, "the preset \"" + show + "\" was not loaded at start (" + status.error +
                                "); save the mixer under a name first");
  EXPECT_EQ(*call("AutoLoadPreset"), nullptr);
  // After AutoLoadPreset also answered null, the quick save is still refused.
  EXPECT_FALSE(call("SavePresetQuick", json::array({json::object()})).ok());
  EXPECT_EQ(readAll(show), before);
}

TEST_F(Presets, CompanionFileKeepsOrGetsItsSuffix) {
  startWithoutEngine();
  const std::string text = "{\"version\":1,\"type\":\"page\"}\n";
  const struct {
    // A suffix that matches without regard to case is kept as chosen; any other name gets
    // .companionconfig appended, "Show.txt" included.
    std::string chosen, written;
  } cases[] = {
      {preset("Show").string(), preset("Show.companionconfig").string()},
      {preset("Show.COMPANIONCONFIG").string(), preset("Show.COMPANIONCONFIG").string()},
      {preset("Show.txt").string(), preset("Show.txt.companionconfig").string()},
  };
  for (const auto& c : cases) {
    shell_.queueFileAnswer(c.chosen);
    EXPECT_EQ(*call("SaveCompanionConfig", json::array({text})), c.written);
    EXPECT_EQ(readAll(c.written), text);
  }
  // With no answer queued the dialog counts as cancelled, and the operation answers empty text
  // without writing.
  EXPECT_EQ(*call("SaveCompanionConfig", json::array({text})), "");
  const auto d = shell_.dialogs().at(0);
  EXPECT_EQ(d.title, "Export for Companion");
  EXPECT_EQ(d.defaultName, "SorvaneX.companionconfig");
  EXPECT_EQ(d.filterName, "Companion config (*.companionconfig)");
  EXPECT_EQ(d.filterPattern, "*.companionconfig");
}

// Nothing was started here, so there is no window: each file operation is refused before its
// dialog opens, and ClearMixer for want of an engine.
TEST_F(Presets, WithoutAWindowOrAnEngine) {
  for (const auto& [op, arg] : {std::pair<const char*, json>{"SavePreset", json::object()},
                                {"LoadPreset", nullptr}, {"SaveCompanionConfig", "text"}}) {
    const auto r = call(op, json::array({arg}));
    ASSERT_FALSE(r.ok()) << op;
    EXPECT_EQ(r.error().text, "no window for the file dialog");
  }
  const auto c = call("ClearMixer");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text, "engine not ready");
}

TEST_F(Presets, LoadRepairsRenamedDriverAndClearMixerEmptiesTheEngine) {
  SORV_NEED_SOUND_SERVER();
  // A sink whose identifier is the renamed driver's.
  const std::string sinkName = "SorvaneX_" + std::to_string(::getpid());
  // The sink's name carries this process's id, so its identifier is unique to the test and matches
  // the renamed driver's prefix.
  testsupport::Module sink("module-null-sink sink_name=" + sinkName);
  ASSERT_TRUE(sink.loaded());
  a_.OnStartup(&shell_);
  ASSERT_TRUE(a_.audioEngine());
  app::Preset p;
  // The bus names the old driver's identifier for the same id, which no present device has, so
  // loading moves it onto the sink.
  p.buses.push_back({.index = 0, .name = "Out", .deviceId = deviceID("SorvaneEQ_" + std::to_string(::getpid())),
                     .deviceName = "SorvaneEQ Out"});
  ASSERT_TRUE(app::writePreset(preset("old.json").string(), p));
  shell_.queueFileAnswer(preset("old.json").string());
  const auto loaded = a_.LoadPreset();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text;
  ASSERT_TRUE(loaded->has_value());
  // The sink's identifier reads as its name zero-padded to 256 bytes in hex, so deviceID(sinkName)
  // is what the repaired bus must hold.
  EXPECT_EQ((*loaded)->buses[0].deviceId, deviceID(sinkName));
  EXPECT_EQ((*loaded)->buses[0].deviceName, "Sorvane X Out");
  // With audio running the remembered preset comes back at start, repaired alike.
  EXPECT_EQ(a_.AutoLoadPreset(), *loaded);
  EXPECT_EQ(a_.AudioStatus(), (app::AudioStatusInfo{"running", ""}));

  ASSERT_TRUE(call("SetBus", json::array({{{"index", 0}, {"deviceId", "none"}}})).ok());
  ASSERT_TRUE(call("AddChannel", json::array({{{"name", "A"}, {"deviceId", "none"}}})).ok());
  // ClearMixer removes the channel added above, so Levels lists no channels, and adding one
  // afterwards still works.
  ASSERT_TRUE(call("ClearMixer").ok());
  const auto levels = call("Levels");
  ASSERT_TRUE(levels.ok());
  EXPECT_TRUE((*levels)["channels"].empty());
  EXPECT_TRUE(call("AddChannel", json::array({{{"name", "B"}, {"deviceId", "none"}}})).ok());
}

}  // namespace
