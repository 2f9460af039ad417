// The application object's operations through the page's dispatch table:
// before the engine exists, after the audio context failed, and with a real
// engine on the private sound server. Each answers in its own failure style.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "app/settings/audio_settings.h"
#include "app/settings/net_settings.h"
#include "app/settings/sys_out.h"
#include "app/desktop/tray_texts.h"
#include "base/fake_clock.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "platform/pulse/device_id.h"
#include "support/desktop_app.h"
#include "support/pulse_env.h"
#include "support/test_shell.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One call and what it must answer: a value, or a rejection with a text.
struct Step {
  // Calls the application's operations by name through a dispatch table bound to a DesktopApp, as
  // the page does, and checks each answer or rejection text. Each test points XDG_CONFIG_HOME at
  // its own folder, so saved files can be read back or shown to be absent. Some tests run without
  // a sound server and check the answers given with no engine. The others start on the real server
  // and cover channels, buses, settings files, network peers, keep-awake, the window watcher, the
  // feedback loop, system audio routing and application capture.
  const char* op;
  json args;
  std::optional<json> value;       // expected answer when it succeeds
  std::optional<std::string> err;  // expected error text
};

// ok and fails each fill exactly one of value and err, and run uses that to choose which way to
// check the answer.
Step ok(const char* op, json args, json value) { return {op, std::move(args), std::move(value), {}}; }
Step fails(const char* op, json args, std::string err) { return {op, std::move(args), {}, std::move(err)}; }

// Each test gets a temp folder named after the process id. Settings land in the program's folder
// beneath it and are removed in TearDown.
class AppOps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sorv-appops-" + std::to_string(::getpid()));
    // The folder is cleared first, so files left by an earlier run with the same process id cannot
    // pass as saved by this one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    // Binding before OnStartup lets the tests call operations while no engine exists.
    app::BindOperations(d_, a_);
  }
  void TearDown() override {
    // OnShutdown runs even in tests that never started a_.
    a_.OnShutdown(&shell_);
    fs::remove_all(dir_);
  }
  void run(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      const auto r = d_.Invoke(s.op, s.args);
      // A step with err must be rejected with exactly that text. Otherwise it must succeed and its
      // answer, as JSON, must equal value, which tells null from false.
      if (s.err) {
        ASSERT_FALSE(r.ok()) << s.op << " answered " << r.value().dump();
        EXPECT_EQ(r.error().text, *s.err) << s.op;
      } else {
        ASSERT_TRUE(r.ok()) << s.op << ": " << r.error().text;
        EXPECT_EQ(json(*r), *s.value) << s.op;
      }
    }
  }
  // A failed call records a failure and returns null, so the test goes on with an empty answer.
  json call(const char* op, json args = json::array()) {
    auto r = d_.Invoke(op, args);
    EXPECT_TRUE(r.ok()) << op << ": " << (r.ok() ? "" : r.error().text);
    return r.ok() ? json(*r) : json();
  }
  // The program's folder inside the private XDG_CONFIG_HOME, where network.json, settings.json and
  // sysout.json are kept.
  fs::path file(const char* name) { return dir_ / "SorvaneX" / name; }

  fs::path dir_;
  app::TestShell shell_;
  app::DesktopApp a_;
  app::Dispatch d_;
};

// The same answers before OnStartup built the engine and after the audio
// context failed: nothing changes and nothing is stored.
std::vector<Step> withoutEngine() {
  // Engine operations answer "engine not ready", and the device lists answer "audio not
  // available". The rest answer as if nothing were there: SetNetEnabled reports false and the next
  // NetEnabled is still false, device volumes read -1, and an unknown operation answers null
  // instead of failing.
  const std::string nr = "engine not ready", na = "audio not available";
  return {
      fails("AddChannel", json::array({{{"name", "A"}}}), nr),
      fails("UpdateChannel", json::array({{{"id", 1}}}), nr),
      fails("RemoveChannel", json::array({1}), nr),
      fails("SetBus", json::array({{{"index", 0}}}), nr),
      fails("RemoveBus", json::array({0}), nr),
      fails("Levels", json::array(), nr),
      fails("SetCue", json::array({{{"deviceId", ""}}}), nr),
      fails("SetChannelPFL", json::array({1, true}), nr),
      fails("ClearPFL", json::array(), nr),
      fails("SetRTA", json::array({"ch", 1, true}), nr),
      fails("RTALevels", json::array({"ch", 1}), nr),
      fails("SetLoudness", json::array({"bus", 0, true}), nr),
      fails("ResetLoudness", json::array({"bus", 0}), nr),
      fails("SetFeedback", json::array({1, true, false}), nr),
      fails("ClearFeedback", json::array({1}), nr),
      fails("FeedbackNotches", json::array({1}), nr),
      fails("FeedbackState", json::array({1}), nr),
      fails("ResetXruns", json::array(), nr),
      fails("WarmupRestart", json::array(), nr),
      fails("PowerState", json::array(), nr),
      fails("GetAudioSettings", json::array(), nr),
      fails("ApplyAudioSettings", json::array({{{"bufferFrames", 256}}}), nr),
      fails("ListOutputDevices", json::array(), na),
      fails("ListInputDevices", json::array(), na),
      ok("PersistWindowSize", json::array(), nullptr),
      ok("ResizeWindow", json::array({1000, 700, 980, 600, false, 0}), nullptr),
      ok("NetEnabled", json::array(), false),
      ok("SetNetEnabled", json::array({true}), false),
      ok("NetEnabled", json::array(), false),
      ok("NetStreams", json::array(), nullptr),
      ok("NetOutputs", json::array(), nullptr),
      ok("NetInputs", json::array(), nullptr),
      ok("NetPeers", json::array(), nullptr),
      ok("SetNetPeers", json::array({json::array({"stage"})}), nullptr),
      ok("TapSupported", json::array(), false),
      ok("DeviceOutputVolume", json::array({"x"}), -1.0),
      ok("SetDeviceOutputVolume", json::array({"x", 0.5}), false),
      ok("DeviceOutputVolumeAt", json::array({"x", 2}), json{{"vol", -1.0}, {"name", ""}}),
      ok("SetDeviceOutputVolumeAt", json::array({"x", 2, 0.5}), false),
      ok("Platform", json::array(), "linux"),
      ok("GetCurrentVersion", json::array(), "1.42.054"),
      ok("RunningMixer", json::array(), nullptr),
      ok("NoSuchOperation", json::array(), nullptr),
  };
}

TEST_F(AppOps, BeforeTheEngineExists) {
  run(withoutEngine());
  // No step created network.json or settings.json, including those that store a choice when an
  // engine runs.
  EXPECT_FALSE(fs::exists(file("network.json")));
  EXPECT_FALSE(fs::exists(file("settings.json")));
}

// Hotkeys and keep-awake need no engine: the statuses and the state answer;
// keep-awake's choices are stored even when no desktop service takes the
// request (here: no bus at all).
TEST_F(AppOps, HotkeysAndKeepAwake) {
  // Both bus addresses point at a socket that does not exist, so no desktop service can take the
  // hotkey or keep-awake requests.
  testsupport::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorv-bus");
  testsupport::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/sorv-bus");
  // The bindings are one with modifiers, one bare key and one with no keys at all. Their statuses
  // come back in the same order.
  const json bindings = json::array({{{"target", "ch:1"}, {"action", "mute"}, {"keys", "Ctrl+Alt+F12"}},
                                     {{"target", "bus:0"}, {"action", "up"}, {"keys", "KeyM"}},
                                     {{"target", "bus:0"}, {"action", "down"}}});
  const json statuses = json::array({{{"keys", "Ctrl+Alt+F12"}, {"ok", false}, {"error", "unsupported"}},
                                     {{"keys", "KeyM"}, {"ok", false}, {"error", "invalid"}},
                                     {{"keys", ""}, {"ok", false}, {"error", "empty"}}});
  // While hotkeys are suspended, every binding reports "suspended" instead of its own error.
  const json suspended = json::array({{{"keys", "Ctrl+Alt+F12"}, {"ok", false}, {"error", "suspended"}},
                                      {{"keys", "KeyM"}, {"ok", false}, {"error", "suspended"}},
                                      {{"keys", ""}, {"ok", false}, {"error", "suspended"}}});
  // Suspending answers the statuses as they stood, and lifting the suspension brings back each
  // binding's own error. The keep-awake state never turns active because no service takes the
  // request, but manual and auto change as set.
  run({
      ok("SetHotkeys", json::array({json::array(), 0}), json::array()),
      ok("SetHotkeys", json::array({bindings, 2}), statuses),
      ok("SuspendHotkeys", json::array({true}), statuses),
      ok("SetHotkeys", json::array({bindings, 2}), suspended),
      ok("SuspendHotkeys", json::array({false}), statuses),
      ok("GetAwake", json::array(), {{"manual", false}, {"auto", true}, {"active", false}}),
      ok("SetAwakeManual", json::array({true}), {{"manual", true}, {"auto", true}, {"active", false}}),
      ok("SetAwakeAuto", json::array({false}), {{"manual", true}, {"auto", false}, {"active", false}}),
  });
  // The keep-awake choices reach network.json with no engine running.
  const app::NetSettings stored = app::loadNetSettings(file("network.json"));
  EXPECT_TRUE(stored.awakeManual);
  EXPECT_EQ(stored.awakeAuto, false);
}

TEST_F(AppOps, AfterTheAudioContextFailed) {
  // Stdout is captured to check the start-up messages. The dead server is set only around
  // OnStartup.
  testing::internal::CaptureStdout();
  {
    testsupport::ScopedEnv dead("PULSE_SERVER", testsupport::kDeadServer);
    a_.OnStartup(&shell_);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind at position 0 is a prefix test, so the output must start with the failure text. The
  // ready message must not appear anywhere.
  EXPECT_EQ(out.rfind("audio context failed: audio context: ", 0), 0u) << out;
  EXPECT_EQ(out.find("SOV ready"), std::string::npos);
  // A failed audio context gives the same answers as having no engine at all.
  run(withoutEngine());
  EXPECT_FALSE(fs::exists(file("network.json")));
  EXPECT_FALSE(fs::exists(file("settings.json")));
}

TEST_F(AppOps, WithTheEngine) {
  SORV_NEED_SOUND_SERVER();
  a_.OnStartup(&shell_);
  ASSERT_TRUE(a_.audioEngine());
  // Levels reports all 16 buses, unused ones at the -120 floor with 0 gain reduction. Channels
  // lists only 1, since 2 is removed first.
  const json none = nullptr;
  json levels16 = json::array();
  for (int i = 0; i < 16; ++i) levels16.push_back(-120.0);
  json gr16 = json::array();
  for (int i = 0; i < 16; ++i) gr16.push_back(0.0);
  // The steps depend on their order. Channel ids are handed out as 1 and 2, removing an unknown
  // channel or bus answers null, and bus index 16 is out of range. RTALevels gives 31 bands at -90
  // for a channel with the analyser on, and null for a bus where it is off. SetLoudness rejects
  // bus 16 but accepts a channel id that does not exist.
  run({
      ok("SetBus", json::array({{{"index", 0}, {"name", "Bus 1"}, {"deviceId", "none"}}}), none),
      fails("SetBus", json::array({{{"index", 16}}}), "bus index out of range"),
      ok("AddChannel", json::array({{{"name", "A"}, {"deviceId", "none"}, {"busAssignments", {0}}}}), 1),
      ok("AddChannel", json::array({{{"name", "B"}, {"deviceId", "none"}}}), 2),
      fails("UpdateChannel", json::array({{{"id", 99}}}), "channel 99 not found"),
      ok("UpdateChannel", json::array({{{"id", 2}, {"name", "B"}, {"deviceId", "none"}, {"faderDB", -6}}}), none),
      ok("RemoveChannel", json::array({99}), none),
      ok("RemoveChannel", json::array({2}), none),
      ok("RemoveBus", json::array({7}), none),
      ok("RemoveBus", json::array({99}), none),
      ok("ResetXruns", json::array(), none),
      ok("SetCue", json::array({{{"deviceId", ""}, {"faderDB", -6}}}), none),
      ok("SetChannelPFL", json::array({1, true}), none),
      ok("SetChannelPFL", json::array({99, true}), none),
      ok("ClearPFL", json::array(), none),
      ok("Levels", json::array(),
         json{{"channels", {{"1", -120.0}}},
              {"buses", levels16},
              {"gainRed", gr16},
              {"loud", json::object()},
              {"cue", -120.0},
              {"cueGR", 0.0},
              {"drops", 0},
              {"underruns", 0},
              {"heals", 0},
              {"ratepins", 0},
              {"rateadapts", 0},
              {"engineSR", 48000},
              {"loops", json::object()},
              {"busLoop", 0}}),
      ok("PowerState", json::array(), json{{"eco", false}, {"suspended", false}}),
      // Kind exactly "bus" names a bus; anything else a channel.
      fails("SetRTA", json::array({"BUS", 0, true}), "channel 0 not found"),
      ok("SetRTA", json::array({"bus", 0, true}), none),
      ok("SetRTA", json::array({"ch", 1, true}), none),
      ok("RTALevels", json::array({"ch", 1}), std::vector<double>(31, -90.0)),
      ok("RTALevels", json::array({"bus", 5}), none),
      fails("SetLoudness", json::array({"bus", 16, true}), "bus 16 out of range"),
      ok("SetLoudness", json::array({"ch", 42, true}), none),
      ok("ResetLoudness", json::array({"bus", 0}), none),
      fails("SetFeedback", json::array({99, true, false}), "channel 99 not found"),
      ok("SetFeedback", json::array({1, false, true}), none),
      ok("FeedbackState", json::array({1}), json{{"on", false}, {"fixed", true}, {"notches", nullptr}}),
      ok("FeedbackNotches", json::array({1}), none),
      ok("ClearFeedback", json::array({1}), none),
      ok("GetAudioSettings", json::array(),
         json{{"sampleRate", 48000}, {"bufferFrames", 512}, {"wakeDB", -55.0}, {"eco", false}, {"winW", 0},
              {"winH", 0}, {"winX", 0}, {"winY", 0}, {"winPos", false}}),
      ok("NetEnabled", json::array(), false),
      ok("SetNetEnabled", json::array({true}), true),
      ok("NetEnabled", json::array(), true),
      ok("NetOutputs", json::array(), nullptr),  // no bus sends
      ok("WarmupRestart", json::array(), none),
      ok("Platform", json::array(), "linux"),
  });
  // Unlike without an engine, SetNetEnabled answers true and the choice reaches network.json.
  EXPECT_TRUE(app::loadNetSettings().enabled);
  // On a real server both device lists must hold at least one entry.
  for (const char* op : {"ListOutputDevices", "ListInputDevices"}) {
    const json list = call(op);
    ASSERT_TRUE(list.is_array()) << op;
    EXPECT_FALSE(list.empty()) << op;
  }
}

// A page loaded again while the mixer runs takes over what the engine runs
// (strips, cue, bindings); on a fresh start, before a page asked for the
// start preset, there is no running mixer and the page restores the preset.
TEST_F(AppOps, RunningMixerOnceThePageHasStarted) {
  SORV_NEED_SOUND_SERVER();
  a_.OnStartup(&shell_);
  ASSERT_TRUE(a_.audioEngine());
  call("SetBus", json::array({{{"index", 0}, {"name", "Main"}, {"deviceId", "none"}}}));
  // There is no running mixer yet, even with a bus set, because no page has asked for the start
  // preset.
  EXPECT_EQ(call("RunningMixer"), nullptr);
  // After the preset request, RunningMixer answers with what the engine runs.
  EXPECT_EQ(call("AutoLoadPreset"), nullptr);  // none remembered
  call("AddChannel", json::array({{{"name", "A"}, {"deviceId", "none"}, {"busAssignments", {0}}, {"faderDB", -4}}}));
  call("SetCue", json::array({{{"deviceId", ""}, {"faderDB", -6}}}));
  const json bindings = json::array({{{"target", "bus:0"}, {"action", "mute"}, {"keys", "Ctrl+KeyM"}}});
  call("SetHotkeys", json::array({bindings, 2}));
  // The snapshot holds the channel with its fader and bus assignments, the bus, the cue fader, and
  // the hotkey bindings with their step. Numbers come back as doubles, so -4 reads as -4.0.
  const json m = call("RunningMixer");
  ASSERT_EQ(m["channels"].size(), 1u) << m;
  EXPECT_EQ(m["channels"][0]["id"], 1);
  EXPECT_EQ(m["channels"][0]["faderDB"], -4.0);
  EXPECT_EQ(m["channels"][0]["busAssignments"], json::array({0}));
  ASSERT_EQ(m["buses"].size(), 1u) << m;
  EXPECT_EQ(m["buses"][0]["name"], "Main");
  EXPECT_EQ(m["cue"]["faderDB"], -6.0);
  EXPECT_EQ(m["hotkeys"], bindings);
  EXPECT_EQ(m["hotkeyStepDB"], 2.0);
}

// Every kind of channel source and output choice is accepted (a network
// source's start error stays with the channel, which is added).
TEST_F(AppOps, EveryKindOfSourceIsAccepted) {
  SORV_NEED_SOUND_SERVER();
  // A null source with four channels and a unique name, so inChan 2 is a valid choice and its id
  // can be found by name.
  const std::string quad = testsupport::uniqueName("quad");
  testsupport::Module source("module-null-source source_name=" + quad +
                             " channels=4 description=" + quad);
  ASSERT_TRUE(source.loaded());
  a_.OnStartup(&shell_);
  std::string quadId;
  // The device id is looked up by name in the input list, as the page would do.
  for (const auto& d : call("ListInputDevices")) {
    if (d["name"] == quad) quadId = d["id"];
  }
  ASSERT_FALSE(quadId.empty());
  const json none = nullptr;
  // Channels sourced by network stream name, multicast address, process id, a device channel and a
  // mono input get ids 1 to 5. Channel 3's pid is then updated to -1.
  run({
      ok("AddChannel", json::array({{{"netName", "Studio"}}}), 1),
      ok("AddChannel", json::array({{{"netAddr", "239.1.1.1"}}}), 2),
      // A channel on a process that plays nothing yet, or on everything,
      // starts and waits for streams.
      ok("AddChannel", json::array({{{"sckPid", 4242}}}), 3),
      // Channel choices on multi-channel devices pass.
      ok("AddChannel", json::array({{{"deviceId", quadId}, {"inChan", 2}}}), 4),
      ok("AddChannel", json::array({{{"deviceId", "none"}, {"inMono", true}}}), 5),
      ok("UpdateChannel", json::array({{{"id", 3}, {"sckPid", -1}}}), none),
      ok("SetBus", json::array({{{"index", 0}, {"deviceId", "none"}, {"outChan", 2}}}), none),
  });
  // All five channels exist in the engine, including network ones whose streams were not found.
  EXPECT_EQ(a_.audioEngine()->channels.size(), 5u);
}

// The peer list is stored as the engine keeps it; a call without a list
// never clears the saved peers, only an explicit empty list does. The
// receive status lists network channels only while network audio is on.
TEST_F(AppOps, NetworkPeersAndReceiveStatus) {
  SORV_NEED_SOUND_SERVER();
  a_.OnStartup(&shell_);
  const json none = nullptr;
  // Entries are trimmed and empty ones dropped, so this is what the engine keeps of the list sent
  // below.
  const json kept = json::array({"10.0.0.8", "10.0.0.7:5012"});
  // Calling SetNetPeers with no argument or with null answers the kept list and leaves it stored.
  run({
      ok("NetPeers", json::array(), none),
      ok("SetNetPeers", json::array({json::array({"  10.0.0.8 ", "", "10.0.0.7:5012"})}), kept),
      ok("NetPeers", json::array(), kept),
      ok("SetNetPeers", json::array(), kept),
      ok("SetNetPeers", json::array({nullptr}), kept),
  });
  EXPECT_EQ(app::loadNetSettings().peers, (std::vector<std::string>{"10.0.0.8", "10.0.0.7:5012"}));
  // Only an explicit empty list clears the peers, and then the answer is null.
  run({ok("SetNetPeers", json::array({json::array()}), none)});
  EXPECT_TRUE(app::loadNetSettings().peers.empty());

  // NetInputs is null while network audio is off. Once it is on, it lists network channel 2 alone,
  // with no data because the stream is not found. Updating that channel is rejected with the
  // network input's start error.
  run({
      ok("AddChannel", json::array({{{"name", "A"}, {"deviceId", "none"}}}), 1),
      ok("AddChannel", json::array({{{"name", "N"}, {"netName", "Nowhere"}}}), 2),
      ok("NetInputs", json::array(), none),  // off
      ok("SetNetEnabled", json::array({true}), true),
      ok("NetInputs", json::array(), json::array({{{"channel", 2}}})),  // not found: listed without data
      fails("UpdateChannel", json::array({{{"id", 2}, {"name", "N"}, {"netName", "Nowhere"}, {"netBufMs", 100}}}),
            "netin: Stream \"Nowhere\" noch nicht gefunden"),
      ok("SetNetEnabled", json::array({false}), true),
      ok("NetInputs", json::array(), none),
  });
}

TEST_F(AppOps, ApplyAudioSettingsWritesWhatTheEngineKeeps) {
  SORV_NEED_SOUND_SERVER();
  a_.OnStartup(&shell_);
  // The saved window fields take the shell's size and position.
  shell_.SetSize({1100, 700});
  shell_.SetPosition({30, 40});
  // A sample rate of 44100 is stored as 48000. Buffer, wake level and eco are stored as given, and
  // the window fields come from the shell with winPos set.
  call("ApplyAudioSettings",
       json::array({{{"sampleRate", 44100}, {"bufferFrames", 256}, {"wakeDB", -40}, {"eco", true}}}));
  const auto saved = app::loadAudioSettings(file("settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (app::AudioSettings{48000, 256, -40, true, 1100, 700, 30, 40, true}));
  // GetAudioSettings answers with the new buffer and wake level, but eco is false and the window
  // fields are 0.
  EXPECT_EQ(call("GetAudioSettings"),
            (json{{"sampleRate", 48000}, {"bufferFrames", 256}, {"wakeDB", -40.0}, {"eco", false}, {"winW", 0},
                  {"winH", 0}, {"winX", 0}, {"winY", 0}, {"winPos", false}}));
  // With the mini mixer shown the file keeps its window fields.
  a_.ShowMiniMixer();
  // With the mini mixer shown, the sent winW and winH are ignored and the file keeps 1100x700 at
  // 30,40. The fields not sent, wakeDB and eco, are stored as 0 and false.
  call("ApplyAudioSettings", json::array({{{"bufferFrames", 1024}, {"winW", 5}, {"winH", 6}}}));
  EXPECT_EQ(app::loadAudioSettings(file("settings.json")),
            (app::AudioSettings{48000, 1024, 0, false, 1100, 700, 30, 40, true}));
  // PersistWindowSize writes nothing in mini mode.
  shell_.SetPosition({300, 400});
  // The shell has moved to 300, but in mini mode winX stays at 30.
  call("PersistWindowSize");
  EXPECT_EQ(app::loadAudioSettings(file("settings.json"))->winX, 30);
}

TEST_F(AppOps, StartupRestoresSettingsFiles) {
  SORV_NEED_SOUND_SERVER();
  // First case: width 5000 stays, height 300 becomes 560 and x -40 becomes 0, placed as saved
  // because winPos is true. Second: 300 frames fall back to 512, height 2000 becomes 1600 and the
  // window is centred. Third: with no window fields the window is 920x660.
  struct Case {
    const char* settings;
    std::int64_t frames;
    app::WindowSize size;
    bool centred;
    app::WindowPos pos;
  } cases[] = {
      {R"({"bufferFrames":256,"wakeDB":-45,"winW":5000,"winH":300,"winX":-40,"winY":20,"winPos":true})", 256,
       {5000, 560}, false, {0, 20}},
      {R"({"bufferFrames":300,"winW":1000,"winH":2000,"winX":70,"winY":80,"winPos":false})", 512, {1000, 1600},
       true, {}},
      {R"({"sampleRate":44100,"eco":true})", 512, {920, 660}, false, {}},
  };
  // Each case writes both files, starts a fresh application on them, checks what was restored, and
  // shuts it down before the next case.
  for (const auto& c : cases) {
    fs::create_directories(dir_ / "SorvaneX");
    std::ofstream(file("settings.json")) << c.settings;
    std::ofstream(file("network.json")) << R"({"enabled":true})";
    app::TestShell shell;
    app::DesktopApp a;
    a.OnStartup(&shell);
    ASSERT_TRUE(a.audioEngine());
    const auto s = a.GetAudioSettings();
    EXPECT_EQ(s->bufferFrames, c.frames) << c.settings;
    // In every case here the engine starts at 48000 with eco off, whatever the file says.
    EXPECT_EQ(s->sampleRate, 48000);
    EXPECT_FALSE(s->eco);
    // The enabled flag from network.json is restored too.
    EXPECT_TRUE(a.NetEnabled());
    const auto w = shell.window();
    EXPECT_EQ(w.size, c.size) << c.settings;
    EXPECT_EQ(w.centred, c.centred) << c.settings;
    if (!c.centred) {
      EXPECT_EQ(w.pos, c.pos) << c.settings;
    }
    a.OnShutdown(&shell);
  }
}

// settings.json's forcePulse opens the devices on libpulse even on PipeWire,
// where they otherwise run natively in its graph; the key survives the
// program's own saves (omitted while false).
TEST_F(AppOps, ForcePulseSettingChoosesTheDeviceLayerAtStart) {
  SORV_NEED_SOUND_SERVER();
  const char* server = std::getenv("SORV_SOUND_SERVER");
  // SORV_SOUND_SERVER names the server the tests run on. Without forcePulse the device layer is
  // Native on PipeWire and Pulse elsewhere.
  const bool pipewire = server && std::string(server) == "pipewire";
  struct Case {
    const char* settings;
    bool forced;
    pulse::Layer layer;
  } cases[] = {
      {R"({"bufferFrames":256})", false, pipewire ? pulse::Layer::Native : pulse::Layer::Pulse},
      {R"({"bufferFrames":256,"forcePulse":true})", true, pulse::Layer::Pulse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    fs::create_directories(dir_ / "SorvaneX");
    std::ofstream(file("settings.json")) << c.settings;
    app::TestShell shell;
    app::DesktopApp a;
    a.OnStartup(&shell);
    ASSERT_TRUE(a.audioContext());
    EXPECT_EQ(a.audioContext()->layer(), c.layer);
    EXPECT_EQ(a.GetAudioSettings()->forcePulse, c.forced);
    // Saving settings that do not mention forcePulse keeps the value read at start in the file.
    ASSERT_TRUE(a.ApplyAudioSettings(app::AudioSettings{48000, 512}));
    EXPECT_EQ(app::loadAudioSettings(file("settings.json"))->forcePulse, c.forced);
    a.OnShutdown(&shell);
  }
}

// Without audio the manual keep-awake choice still holds, so its 3-second
// loop runs even when the audio context failed at start.
TEST_F(AppOps, KeepAwakeLoopRunsWhenAudioFailed) {
  // A fake clock lets the test see the loop as a thread sleeping on it instead of waiting real
  // seconds.
  base::FakeClock clock;
  app::TestShell shell;
  app::DesktopApp a(clock);
  {
    testsupport::ScopedEnv dead("PULSE_SERVER", testsupport::kDeadServer);
    testing::internal::CaptureStdout();
    a.OnStartup(&shell);
    testing::internal::GetCapturedStdout();
  }
  ASSERT_EQ(a.AudioStatus().state, "failed");
  // The context failed, yet one thread is asleep on the clock within 5 s.
  EXPECT_TRUE(clock.waitForSleepers(1, std::chrono::seconds(5)));
  a.OnShutdown(&shell);
}

TEST_F(AppOps, WatcherSavesTheWindowOnlyWhenMoved) {
  SORV_NEED_SOUND_SERVER();
  base::FakeClock clock;
  app::TestShell shell;
  app::DesktopApp a(clock);
  a.OnStartup(&shell);
  shell.SetPosition({10, 10});
  // One watcher period: wait until the watcher sleeps, advance 3 s, then allow 30 real ms for it
  // to run before the next check.
  auto tick = [&] {
    ASSERT_TRUE(clock.waitForSleepers(1, std::chrono::seconds(5)));
    clock.advance(std::chrono::seconds(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  // Four periods without a move save nothing.
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_FALSE(fs::exists(file("settings.json"))) << "saved without a move";
  // In mini mode a move is not looked at.
  a.ShowMiniMixer();
  shell.SetPosition({50, 60});
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_FALSE(fs::exists(file("settings.json")));
  a.ShowMixer();
  // Back in the full mixer, the window moves one pixel each period until the file appears, for at
  // most 100 periods. This is why the saved x is at least 100.
  for (int i = 0; i < 100 && !fs::exists(file("settings.json")); ++i) {
    shell.SetPosition({100 + i, 200});
    tick();
  }
  const auto saved = app::loadAudioSettings(file("settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_GE(saved->winX, 100);
  EXPECT_EQ(saved->winY, 200);
  EXPECT_TRUE(saved->winPos);
  // The buffer setting saved along with the window is the default, 512.
  EXPECT_EQ(saved->bufferFrames, 512);
  a.OnShutdown(&shell);
}

}  // namespace

namespace {

// A whistle on a channel whose suppressor is on reaches the page as
// "feedback-update" with the channel's notches, from the feedback loop alone.
TEST_F(AppOps, FeedbackLoopTellsThePageAboutNewNotches) {
  SORV_NEED_SOUND_SERVER();
  // The channel records this null sink as a loopback, so the whistle played into it reaches the
  // suppressor.
  testsupport::NullSink room("fbroom");
  a_.OnStartup(&shell_);
  ASSERT_TRUE(a_.audioEngine());
  const json ch = {
      {"name", "Mic"}, {"deviceId", pulse::DeviceID::fromName(room.name).hex()}, {"isLoopback", true}};
  const auto id = call("AddChannel", json::array({ch}));
  call("SetFeedback", json::array({id, true, false}));
  testsupport::Player whistle(room.name, testsupport::sine(2000, 0.5, 8));
  json update;
  // The shell's events are polled every 50 ms, up to 100 times, keeping the last feedback-update.
  for (int i = 0; i < 100 && update.is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& [name, payload] : shell_.events()) {
      if (name == "feedback-update") update = payload;
    }
  }
  ASSERT_FALSE(update.is_null()) << "no feedback-update within 5 s";
  EXPECT_EQ(update["id"], id);
  ASSERT_TRUE(update["notches"].is_array());
  // The first notch must sit within 30 Hz of the 2000 Hz whistle.
  EXPECT_NEAR(update["notches"][0]["freq"].get<double>(), 2000, 30);
  EXPECT_TRUE(call("FeedbackNotches", json::array({id})).is_array());
}

}  // namespace

namespace {

// Routing the system's sound through the cable and the quit question that
// offers to route it back: each answer's effect on the default output and on
// what is remembered (pactl reads the server's default).
TEST_F(AppOps, RoutesSystemAudioThroughTheCableAndOffersItBackOnQuit) {
  SORV_NEED_SOUND_SERVER();
  // The server's default sink is saved so it can be set back at the end.
  const std::string was = testsupport::sh("pactl get-default-sink");
  testsupport::NullSink speakers("speakers");
  // German tray texts make the quit question and its buttons the German ones checked below.
  app::saveTrayLang("de");
  // An application of its own: the test shuts it down to see the cable go.
  app::DesktopApp b;
  app::Dispatch d;
  app::BindOperations(d, b);
  const auto invoke = [&](const char* op) {
    auto r = d.Invoke(op, json::array());
    EXPECT_TRUE(r.ok()) << op;
    return r.ok() ? json(*r) : json();
  };
  b.OnStartup(&shell_);
  // pactl ends the name with a newline, which is stripped before comparing.
  const auto defaultSink = [] {
    auto s = testsupport::sh("pactl get-default-sink");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  };
  const auto described = [](const std::string& sink) {
    for (const auto& s : testsupport::pactlJson("list sinks")) {
      if (s["name"] == sink) return s["description"].get<std::string>();
    }
    return std::string();
  };
  // Esc (an empty answer) and a missing question box keep the remembered output. A yes in either
  // language restores the speakers and forgets it. "Behalten" keeps the cable and forgets.
  struct Case {
    const char* name;
    base::Result<std::string> answer;
    bool restored;  // the default is the speakers again
    bool remembered;
  };
  // "Keep" last: it leaves the cable to the system.
  const Case cases[] = {
      {"Esc", std::string(), false, true},
      {"yes", std::string("Zurückstellen"), true, false},
      {"yes in English", std::string("YES"), true, false},
      {"no question box", base::Error{"no window"}, false, true},
      {"no", std::string("Behalten"), false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts with the speakers as default and nothing remembered.
    testsupport::sh("pactl set-default-sink " + speakers.name);
    app::saveSysOut({}, file("sysout.json"));
    const json id = invoke("RouteSystemAudio");
    ASSERT_TRUE(id.is_string() && !id.get<std::string>().empty());
    // The answer is the cable's recording end, as the page's strip records it.
    std::string recorded;
    for (const auto& d : invoke("ListInputDevices")) {
      if (d["id"] == id) recorded = d["name"];
    }
    EXPECT_EQ(recorded, "CABLE Output");
    EXPECT_EQ(described(defaultSink()), "CABLE Input");
    // The output that was default before routing is remembered by its description and name.
    EXPECT_EQ(app::loadSysOut(file("sysout.json")), (app::SysOut{speakers.description, speakers.name}));
    // Routing again keeps what was remembered: the cable is no output to go back to.
    invoke("RouteSystemAudio");
    EXPECT_EQ(app::loadSysOut(file("sysout.json")).sink, speakers.name);

    // The queued answer is what the next question box returns.
    shell_.queueQuestionAnswer(tc.answer);
    const auto asked = shell_.questions().size();
    // QuitApp asks exactly one question and requests quit whatever the answer.
    invoke("QuitApp");
    ASSERT_EQ(shell_.questions().size(), asked + 1);
    EXPECT_EQ(shell_.questions().back(),
              (app::Question{"Systemausgang zurückstellen?",
                             "Sorvane X hat den Systemausgang umgestellt. Zurück auf „" + speakers.description + "“?",
                             {"Zurückstellen", "Behalten"}}));
    EXPECT_TRUE(shell_.quitRequested());
    EXPECT_EQ(defaultSink() == speakers.name, tc.restored);
    EXPECT_EQ(!app::loadSysOut(file("sysout.json")).previous.empty(), tc.remembered);
  }
  // Without a remembered output, or with the default on a foreign output,
  // quitting asks nothing.
  const auto asked = shell_.questions().size();
  app::saveSysOut({}, file("sysout.json"));
  invoke("QuitApp");
  // A remembered output without a sink name, while the default is the speakers, also quits without
  // a question.
  app::saveSysOut({"Somewhere", ""}, file("sysout.json"));
  testsupport::sh("pactl set-default-sink " + speakers.name);
  invoke("QuitApp");
  EXPECT_EQ(shell_.questions().size(), asked);
  // Kept as the default, the cable stays after shut-down.
  const auto cables = [] { return testsupport::sh("pactl list short sinks | grep -c sorvanex_cable || true"); };
  b.OnShutdown(&shell_);
  EXPECT_EQ(cables(), "1\n");
  // Unloads the leftover cable modules, highest index first.
  testsupport::sh("pactl list short modules | awk '/sorvanex_cable/ {print $1}' | sort -rn | "
                  "xargs -r -n1 pactl unload-module");
  // Switched back, the cable the program made goes at shut-down.
  {
    // A third application routes the system audio, then answers the quit question with the restore
    // button.
    app::DesktopApp c;
    app::Dispatch dc;
    app::BindOperations(dc, c);
    c.OnStartup(&shell_);
    testsupport::sh("pactl set-default-sink " + speakers.name);
    EXPECT_TRUE(dc.Invoke("RouteSystemAudio", json::array()).ok());
    EXPECT_EQ(cables(), "1\n");
    shell_.queueQuestionAnswer(std::string("Zurückstellen"));
    EXPECT_TRUE(dc.Invoke("QuitApp", json::array()).ok());
    c.OnShutdown(&shell_);
    EXPECT_EQ(cables(), "0\n");
  }
  testsupport::sh("pactl set-default-sink " + was);
}

// Application capture answers through the dispatch table: the probe, and a
// playing program in the list.
TEST_F(AppOps, ListsApplicationsPlayingOnTheDefaultOutput) {
  SORV_NEED_SOUND_SERVER();
  const std::string was = testsupport::sh("pactl get-default-sink");
  testsupport::NullSink out("appslist");
  // A fresh null sink is made the default, so the player's stream is on the default output.
  testsupport::sh("pactl set-default-sink " + out.name);
  // The player is a separate process with its own pid, playing a 440 Hz tone into the sink.
  testsupport::OtherProgram player("exec " + testsupport::playCommand(out.name), {testsupport::sine(440, 0.1, 10)});
  a_.OnStartup(&shell_);
  EXPECT_EQ(call("SCKSupported"), true);
  EXPECT_EQ(call("SCKRequestAccess"), true);
  json apps;
  // The list is polled every 20 ms, up to 100 times, until the player's pid appears.
  for (int i = 0; i < 100 && !apps.is_array(); ++i) {
    const json all = call("ListSCKApps");
    for (const auto& a : all) {
      if (a["pid"] == player.pid()) apps = all;
    }
    if (!apps.is_array()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(apps.is_array());
  // The entry holds exactly the pid and the program's name.
  EXPECT_TRUE(std::any_of(apps.begin(), apps.end(),
                          [&](const json& a) { return a == json{{"pid", player.pid()}, {"name", "pacat"}}; }));
  testsupport::sh("pactl set-default-sink " + was);
}

}  // namespace
