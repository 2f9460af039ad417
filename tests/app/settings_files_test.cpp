// settings.json, network.json and lang.txt: what counts as absent, the records' keys,
// the file mode, concurrent read-modify-write and saves cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/settings/audio_settings.h"
#include "app/settings/config_dir.h"
#include "app/settings/control_settings.h"
#include "app/settings/net_settings.h"
#include "app/desktop/tray_texts.h"
#include "support/hostile_json.h"

namespace {

namespace fs = std::filesystem;
using app::AudioSettings;
using app::NetSettings;

// Each test gets its own folder named after the process id, emptied before and removed after, and
// XDG_CONFIG_HOME points at it so every settings call lands there.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sorv-settings-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Paths come from app::configFile, so the tests check the same location the app resolves rather
  // than building it by hand.
  fs::path file(const char* name) { return app::configFile(name); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(SettingsFiles, FolderIsCreatedUnderXdgConfigHome) {
  EXPECT_EQ(app::configDir(), dir_ / "SorvaneX");
  EXPECT_TRUE(fs::is_directory(dir_ / "SorvaneX"));
  EXPECT_EQ(file("network.json"), dir_ / "SorvaneX" / "network.json");
  // A relative XDG_CONFIG_HOME is not a base folder; HOME's .config is.
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  // HOME is saved and restored so later tests see the original value; XDG_CONFIG_HOME stays
  // relative here, but the next SetUp overwrites it.
  const char* home = std::getenv("HOME");
  setenv("HOME", dir_.c_str(), 1);
  EXPECT_EQ(app::configDir(), dir_ / ".config" / "SorvaneX");
  EXPECT_TRUE(fs::is_directory(dir_ / ".config" / "SorvaneX"));
  if (home) setenv("HOME", home, 1);
}

// What the file holds -> what reading it gives.
struct BadFile {
  const char* name;
  std::function<void(const fs::path&)> make;
};

std::vector<BadFile> badFiles() {
  std::vector<BadFile> files = {
      {"missing", [](const fs::path&) {}},
      {"a folder, so unreadable", [](const fs::path& p) { fs::create_directories(p); }},
      {"empty", [](const fs::path& p) { std::ofstream(p) << ""; }},
      {"not json", [](const fs::path& p) { std::ofstream(p) << "{\"enabled\": tru"; }},
      {"an array", [](const fs::path& p) { std::ofstream(p) << "[1,2]"; }},
      {"truncated", [](const fs::path& p) { std::ofstream(p) << "{\"enabled\": true, \"peers\": [\"a\""; }},
  };
  for (const auto& h : testsupport::hostileJson()) {
    files.push_back({h.what.c_str(), [&h](const fs::path& p) { std::ofstream(p) << h.text; }});
  }
  return files;
}

// Every bad case is applied to all three files in turn; audio settings read as no value, while
// network and control settings read as their default records.
TEST_F(SettingsFiles, MissingUnreadableOrInvalidFilesCountAsAbsent) {
  for (const auto& c : badFiles()) {
    const fs::path s = file("settings.json"), n = file("network.json");
    fs::remove_all(s);
    fs::remove_all(n);
    c.make(s);
    c.make(n);
    EXPECT_FALSE(app::loadAudioSettings(s).has_value()) << c.name;
    EXPECT_EQ(app::loadNetSettings(n), NetSettings{}) << c.name;
    const fs::path ctl = file("control.json");
    fs::remove_all(ctl);
    c.make(ctl);
    EXPECT_EQ(app::loadControlSettings(ctl), app::ControlSettings{}) << c.name;
  }
}

// A field of the wrong kind reads as zero; the fields beside it keep their
// values, in both files.
TEST_F(SettingsFiles, FieldsOfTheWrongKindReadAsZeroBesideTheRest) {
  // Fields are enabled, awakeAuto, awakeManual, peers, webPort and webCode. A string port "8090"
  // reads as 0, "yes" for enabled as false, and one number among the peers ("a",3) empties the
  // whole list. A port of 1e30 is out of range and reads as 0, and a wrong-kind awakeAuto stays
  // unset (nullopt) rather than false.
  struct NetCase {
    const char* text;
    NetSettings want;
  } netCases[] = {
      {R"({"enabled":true,"peers":["10.0.0.2","host"],"webPort":"8090","webCode":"1234"})",
       {true, std::nullopt, false, {"10.0.0.2", "host"}, 0, "1234"}},
      {R"({"enabled":"yes","awakeAuto":"no","awakeManual":true,"webPort":8091})", {false, std::nullopt, true, {}, 8091, ""}},
      {R"({"enabled":true,"awakeAuto":false,"peers":["a",3],"webCode":"x"})", {true, false, false, {}, 0, "x"}},
      {R"({"enabled":true,"webPort":1e30,"webCode":["x"],"awakeManual":{}})", {true}},
      {R"({"enabled":[true],"awakeAuto":1,"awakeManual":"on","peers":"a","webPort":[1],"webCode":5})", {}},
  };
  for (const auto& c : netCases) {
    std::ofstream(file("network.json"), std::ios::trunc) << c.text;
    EXPECT_EQ(app::loadNetSettings(), c.want) << c.text;
  }
  // A number where a bool is expected (eco 1) reads as false, an array (winY [20]) as 0, and 1e300
  // for bufferFrames as 0, while winW 1200 next to them survives.
  struct AudioCase {
    const char* text;
    AudioSettings want;
  } audioCases[] = {
      {R"({"bufferFrames":256,"winW":"big","winH":800,"forcePulse":true})",
       {.bufferFrames = 256, .winH = 800, .forcePulse = true}},
      {R"({"wakeDB":"loud","eco":1,"winPos":"yes","winX":10,"winY":[20]})", {.winX = 10}},
      {R"({"sampleRate":{},"bufferFrames":1e300,"wakeDB":-50,"eco":true,"winW":1200})",
       {.wakeDB = -50, .eco = true, .winW = 1200}},
  };
  for (const auto& c : audioCases) {
    std::ofstream(file("settings.json"), std::ios::trunc) << c.text;
    EXPECT_EQ(app::loadAudioSettings(file("settings.json")), c.want) << c.text;
  }
}

// The next read-modify-write keeps what the file held beside a wrong-kind
// field: a keep-awake change does not cost the peers, the code or the switch.
TEST_F(SettingsFiles, AChangeBesideAWrongKindFieldLosesNothingElse) {
  // The string port reads as 0, so the rewrite drops webPort, since a zero port is not written,
  // while enabled, peers and webCode survive in the order shown.
  std::ofstream(file("network.json"))
      << R"({"enabled":true,"peers":["10.0.0.2"],"webPort":"8090","webCode":"1234"})";
  ASSERT_TRUE(app::updateNetSettings([](NetSettings& s) { s.awakeManual = true; }).ok());
  EXPECT_EQ(nlohmann::ordered_json::parse(read(file("network.json"))).dump(),
            R"({"enabled":true,"awakeManual":true,"peers":["10.0.0.2"],"webCode":"1234"})");
}

TEST_F(SettingsFiles, AudioSettingsKeepEveryKeyInOrder) {
  // Positional fields are sampleRate, bufferFrames, wakeDB, eco, winW, winH, winX, winY and
  // winPos, the same order the keys take in the file.
  AudioSettings s{48000, 256, -50.5, true, 1200, 800, -40, 20, true};
  ASSERT_TRUE(app::saveAudioSettings(file("settings.json"), s).ok());
  EXPECT_EQ(read(file("settings.json")),
            "{\n  \"sampleRate\": 48000,\n  \"bufferFrames\": 256,\n  \"wakeDB\": -50.5,\n"
            "  \"eco\": true,\n  \"winW\": 1200,\n  \"winH\": 800,\n  \"winX\": -40,\n"
            "  \"winY\": 20,\n  \"winPos\": true\n}\n");
  EXPECT_EQ(app::loadAudioSettings(file("settings.json")), s);
  // Unlike network.json, a default audio record still writes all nine keys.
  ASSERT_TRUE(app::saveAudioSettings(file("settings.json"), AudioSettings{}).ok());
  EXPECT_EQ(nlohmann::json::parse(read(file("settings.json"))).size(), 9u);
  // Keys left out or null read as zero.
  std::ofstream(file("settings.json")) << R"({"bufferFrames": 1024, "wakeDB": null})";
  EXPECT_EQ(app::loadAudioSettings(file("settings.json")), (AudioSettings{0, 1024}));
}

// enabled is always written, and awakeAuto is written whenever it is set, even to false, but left
// out when unset; empty peers, a zero port and an empty code are left out.
TEST_F(SettingsFiles, NetSettingsOmitEmptyKeysAndKeepAbsentAwakeAuto) {
  struct Case {
    NetSettings s;
    const char* text;
  } cases[] = {
      {{}, R"({"enabled":false})"},
      {{true, false}, R"({"enabled":true,"awakeAuto":false})"},
      {{false, true, true, {"10.0.0.2", "host"}, 8080, "1234"},
       R"({"enabled":false,"awakeAuto":true,"awakeManual":true,"peers":["10.0.0.2","host"],"webPort":8080,"webCode":"1234"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app::updateNetSettings([&](NetSettings& s) { s = c.s; }).ok());
    EXPECT_EQ(nlohmann::ordered_json::parse(read(file("network.json"))).dump(), c.text);
    EXPECT_EQ(app::loadNetSettings(), c.s);
  }
}

// The replaced file was garbage and world-readable by default, yet after the update it is mode
// 0600 and holds the new code.
TEST_F(SettingsFiles, NetworkFileIsPrivateAndReplacesAnInvalidOne) {
  std::ofstream(file("network.json")) << "garbage";
  ASSERT_TRUE(app::updateNetSettings([](NetSettings& s) { s.webCode = "secret"; }).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file("network.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(app::loadNetSettings().webCode, "secret");
  // No temporary file is left next to it.
  int files = 0;
  // The folder was made fresh by SetUp, so network.json must be its only entry.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(app::configDir())) ++files;
  EXPECT_EQ(files, 1);
}

// Each of the 40 peer updates appends one peer and each of the 40 port updates adds one from 0, so
// a lost write shows up as fewer than 40 peers or a port below 40.
TEST_F(SettingsFiles, ConcurrentNetworkChangesRace) {
  // Two subsystems change their own keys at once; neither change is lost.
  constexpr int kRounds = 40;
  std::thread peers([] {
    for (int i = 0; i < kRounds; ++i)
      (void)app::updateNetSettings([i](NetSettings& s) { s.peers.push_back("peer" + std::to_string(i)); });
  });
  std::thread awake([] {
    for (int i = 0; i < kRounds; ++i)
      (void)app::updateNetSettings([](NetSettings& s) { s.webPort += 1; });
  });
  // A reader without the lock always sees a whole record.
  std::thread reader([&] {
    for (int i = 0; i < 2 * kRounds; ++i) {
      const auto s = app::loadNetSettings();
      EXPECT_LE(s.peers.size(), static_cast<size_t>(kRounds));
    }
  });
  peers.join();
  awake.join();
  reader.join();
  const auto s = app::loadNetSettings();
  EXPECT_EQ(s.peers.size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(s.webPort, kRounds);
}

// Each round forks a child that saves both files in an endless loop and kills it mid-save. The
// wait is 5 + (7*round % 40) ms, so round 6 waits 5 + 2 = 7 ms. Every code written is at least 1
// MiB long, so a shorter code or unparseable JSON means a half-written file.
TEST_F(SettingsFiles, KilledWhileSavingNeverLeavesATornFile) {
  // Big records make each save take long enough to be cut short often.
  const fs::path n = file("network.json"), s = file("settings.json");
  ASSERT_TRUE(app::updateNetSettings([](NetSettings& x) { x.webCode = std::string(1 << 20, 'a'); }).ok());
  ASSERT_TRUE(app::saveAudioSettings(s, AudioSettings{48000, 512}).ok());
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this loop; only the parent's SIGKILL ends it.
    if (child == 0) {
      for (std::int64_t i = 0;; ++i) {
        (void)app::updateNetSettings([i](NetSettings& x) {
          x.webPort = i;
          x.webCode = std::string(static_cast<size_t>((1 << 20) + i % 4096), static_cast<char>('a' + i % 26));
        });
        (void)app::saveAudioSettings(s, AudioSettings{48000, 512, static_cast<double>(-i)});
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round % 40));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto text = read(n);
    const auto j = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "round " << round << ": torn network.json of " << text.size() << " bytes";
    EXPECT_GE(app::loadNetSettings().webCode.size(), size_t{1} << 20);
    ASSERT_TRUE(app::loadAudioSettings(s).has_value()) << "round " << round;
  }
}

}  // namespace

namespace {

// Unknown codes such as "xx" and "pt-BR" are never written and read back as "en", and an existing
// file is left alone. A stored "de\n" stays on disk with its newline but loads as "de". After
// saving, the file is mode 0644.
TEST_F(SettingsFiles, LanguageFileKeepsOnlyKnownCodes) {
  struct Case {
    const char* stored;   // file content before; nullptr: no file
    const char* saved;    // code passed to saveTrayLang; nullptr: none
    const char* content;  // file content after; nullptr: no file
    const char* loaded;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "en"},
      {nullptr, "ko", "ko", "ko"},
      {nullptr, "xx", nullptr, "en"},
      {"ja", "pt-BR", "ja", "ja"},
      {"de\n", nullptr, "de\n", "de"},
      {"pt-BR", nullptr, "pt-BR", "en"},
      {"xx", nullptr, "xx", "en"},
      {"fr", "sv", "sv", "sv"},
  };
  for (const auto& c : cases) {
    fs::remove(file("lang.txt"));
    if (c.stored) std::ofstream(file("lang.txt"), std::ios::binary) << c.stored;
    if (c.saved) app::saveTrayLang(c.saved);
    EXPECT_EQ(fs::exists(file("lang.txt")), c.content != nullptr) << (c.saved ? c.saved : "-");
    if (c.content) {
      EXPECT_EQ(read(file("lang.txt")), c.content);
    }
    EXPECT_EQ(app::loadTrayLang(), c.loaded) << (c.stored ? c.stored : "-");
  }
  app::saveTrayLang("da");
  EXPECT_EQ(fs::status(file("lang.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
