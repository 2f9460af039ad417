// The remembered system output and the quit question's texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings/sys_out.h"

namespace fs = std::filesystem;

namespace {

TEST(SysOut, OwnOutputs) {
  const std::pair<const char*, bool> cases[] = {
      {"CABLE Input", true},          {"cable input (VB)", true}, {"Sorvane X Tap", true},
      {"sov_system", true},           {"SOV_SYSTEM", false},      {"Built-in Audio", false},
      {"", false},                    {"CABLE Output", false},
  };
  for (const auto& [name, own] : cases) EXPECT_EQ(app::isSOVOut(name), own) << name;
}

TEST(SysOut, FileRoundTripAndBadFiles) {
  const fs::path f = fs::temp_directory_path() / ("sorv-sysout-" + std::to_string(::getpid()) + ".json");
  // Two outputs may share a description; the server's name tells them apart.
  app::saveSysOut({"Speakers <Front> & Rear", "alsa_output.pci-0000_00_1f.3"}, f);
  std::ifstream in(f);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "{\"previous\":\"Speakers \\u003cFront\\u003e \\u0026 Rear\",\"sink\":\"alsa_output.pci-0000_00_1f.3\"}\n");
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(app::loadSysOut(f), (app::SysOut{"Speakers <Front> & Rear", "alsa_output.pci-0000_00_1f.3"}));
  // Forgetting removes the file; a missing one is nothing remembered.
  app::saveSysOut({}, f);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(app::loadSysOut(f), app::SysOut{});
  const std::pair<const char*, app::SysOut> files[] = {
      {"not json", {}},
      {"[\"Speakers\"]", {}},
      {"{\"previous\": 5}", {}},
      {"{\"previous\": \"Speakers\"}", {"Speakers", ""}},  // a file from before the name was kept
      {"{\"sink\": \"x\"}", {}},
  };
  for (const auto& [content, want] : files) {
    std::ofstream(f) << content;
    EXPECT_EQ(app::loadSysOut(f), want) << content;
  }
  fs::remove(f);
}

TEST(SysOut, QuestionTexts) {
  const auto& de = app::sysOutText("de");
  EXPECT_EQ(app::sysOutMessage(de, "Lautsprecher"),
            "Sorvane X hat den Systemausgang umgestellt. Zurück auf „Lautsprecher“?");
  EXPECT_EQ(de.yes, "Zurückstellen");
  // Every language has all four texts, and a code without texts is English.
  for (const char* code : {"en", "de", "es", "fr", "it", "pt", "ja", "ko", "zh", "fi", "sv", "pl", "cs", "da", "nl", "ro"}) {
    const auto& t = app::sysOutText(code);
    EXPECT_TRUE(!t.title.empty() && !t.yes.empty() && !t.no.empty() && t.msg.find("%s") != std::string_view::npos)
        << code;
    EXPECT_TRUE(std::string_view(code) == "en" || t.title != app::sysOutText("en").title) << code;
  }
  EXPECT_EQ(app::sysOutText("xx").title, "Restore system output?");
}

}  // namespace
