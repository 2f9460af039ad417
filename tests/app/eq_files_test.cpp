// Equaliser files through the page's operations: dialogs and default names,
// the files we write read by the formats' own rules, files made by hand read
// by us, under a German locale too, and the parametric response curve.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "dsp/band_freqs.h"
#include "german_locale.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using apptest::readAll;

// Runs the page's file operations without an engine; each dialog is answered from the shell's
// queue of file answers.
class EQFiles : public apptest::AppFixture {
 protected:
  EQFiles() : AppFixture("eqfiles") {}
  void SetUp() override {
    AppFixture::SetUp();
    startWithoutEngine();
  }
  // Returns null json on failure so the following checks fail rather than throw on a missing
  // answer.
  json call(const char* op, json args) {
    auto r = d_.Invoke(op, args);
    EXPECT_TRUE(r.ok()) << op << ": " << (r.ok() ? "" : r.error().text);
    return r.ok() ? json(*r) : json();
  }
  // Returns an empty text if the operation unexpectedly succeeded, after recording the failure.
  std::string fails(const char* op, json args) {
    auto r = d_.Invoke(op, args);
    EXPECT_FALSE(r.ok()) << op << " answered " << (r.ok() ? r->dump() : "");
    return r.ok() ? "" : r.error().text;
  }
  // Answers the next dialog with `name` in the test folder.
  std::string choose(const std::string& name) {
    const auto p = (dir_ / name).string();
    // Queued answers are used in call order; a dialog with nothing queued counts as cancelled.
    shell_.queueFileAnswer(p);
    return p;
  }
  std::string write(const std::string& name, const std::string& text) {
    // Binary mode keeps the text byte for byte, so CR LF endings reach the reader as written.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return choose(name);
  }
};

// The band count is checked first, so no dialog is opened for 10 or 30 bands.
TEST_F(EQFiles, BandCountsOtherThan11And31FailBeforeAnyDialog) {
  EXPECT_EQ(fails("ImportEQFile", json::array({10})), "import: only 11- and 31-band EQs");
  EXPECT_EQ(fails("ExportEQFile", json::array({"Bus 1", 30, json::array()})), "export: only 11- and 31-band EQs");
  EXPECT_TRUE(shell_.dialogs().empty());
}

TEST_F(EQFiles, GraphicExportNamesAndHeader) {
  // Written gains are rounded to one decimal: -1.54 becomes -1.5, 2.25 becomes 2.3 and -0.04
  // becomes -0, keeping its sign.
  const std::vector<double> gains = {-1.54, 0, 2.25, -0.04, 12, -12, 3, 0, 0, 1, 2};
  const struct {
    const char* chosen;
    const char* written;
  } cases[] = {{"main", "main.txt"}, {"main.cfg", "main.cfg"}, {"dir.d/eq", "dir.d/eq.txt"}};
  fs::create_directories(dir_ / "dir.d");
  for (const auto& c : cases) {
    choose(c.chosen);
    EXPECT_EQ(call("ExportEQFile", json::array({"Bus 1/Main:L", 11, gains})), fs::path(c.written).filename().string());
    EXPECT_EQ(readAll(dir_ / c.written),
              "# Sorvane X 1.42.054 \u2013 Bus 1/Main:L \u2013 11-band EQ (Equalizer APO GraphicEQ format)\n"
              "GraphicEQ: 32 -1.5; 64 0; 125 2.3; 250 -0; 500 12; 1000 -12; 2000 3; 4000 0; 8000 0; 16000 1; "
              "20000 2\n");
  }
  // Nothing is queued, so the dialog is cancelled and export answers an empty text; this fourth
  // dialog shows the default name for 31 bands.
  EXPECT_EQ(call("ExportEQFile", json::array({"x", 31, gains})), "");  // cancelled
  const auto d = shell_.dialogs().at(0);
  EXPECT_EQ(d.title, "Export EQ");
  // Spaces, slashes and colons in the target name each become a hyphen.
  EXPECT_EQ(d.defaultName, "Sorvane-X-Bus-1-Main-L-11band-EQ.txt");
  EXPECT_EQ(d.filterName, "Equalizer APO GraphicEQ / text (*.txt)");
  EXPECT_EQ(d.filterPattern, "*.txt");
  EXPECT_EQ(shell_.dialogs().at(3).defaultName, "Sorvane-X-x-31band-EQ.txt");
}

TEST_F(EQFiles, GraphicFilesReadIntoBands) {
  std::vector<double> g31(31);
  // Gains run from -10.5 at i = 0 to 10.5 at i = 30 in steps of 0.7.
  for (int i = 0; i < 31; ++i) g31[i] = std::round((i - 15) * 0.7 * 10) / 10;
  const struct {
    const char* what;
    std::string text;
    int bands;
    json want;  // the import answer
  } cases[] = {
      // One point per band: the bands come back as they were.
      {"31 points", [&] {
         std::string t = "GraphicEQ: ";
         // Numbers go through json so the file always uses a decimal point.
         for (int i = 0; i < 31; ++i) t += (i ? "; " : "") + json(dsp::kBandFreqs31[i]).dump() + " " + json(g31[i]).dump();
         return t + "\n";
       }(), 31, json{{"name", "a.txt"}, {"gains", g31}, {"points", 31}}},
      // A measurement tool's export: "frequency gain" lines, a comma decimal, CR LF.
      {"plain lines", "* REW export\r\n# freq gain\r\n20 -3\r\n100 0,5\r\n1000;-6 db\r\n20000\t3\r\n", 11,
       json{{"name", "a.txt"}, {"gains", {-2, -0.5, -0.1, -2.1, -4, -6, -3.9, -1.8, 0.2, 2.3, 3}}, {"points", 4}}},
      {"two lines", "GraphicEQ: 20 -1; 25 -1,5\ngraphiceq : 31.5 0; 1e3 12\n100 5\n", 11,
       json{{"name", "a.txt"}, {"gains", {0.1, 2.5, 4.8, 7.2, 9.6, 12, 12, 12, 12, 12, 12}}, {"points", 4}}},
  };
  // Lines starting with "*" or "#" are skipped; comma decimals, ";" or tab separators and a "db"
  // suffix are read, and the four points spread over eleven bands.
  for (const auto& c : cases) {
    write("a.txt", c.text);
    // In the "two lines" case the header match ignores case and a space before the colon, "1e3"
    // reads as 1000, the bands above 1000 Hz keep 12, and the plain "100 5" line is not counted
    // among the points.
    EXPECT_EQ(call("ImportEQFile", json::array({c.bands})), c.want) << c.what;
  }
  // This file yields no bands, and the refusal begins with the file's name.
  write("a.txt", "GraphicEQ: 5 1; 50000 2; 1000 3\n");
  // A refusal names the file.
  EXPECT_EQ(fails("ImportEQFile", json::array({31})),
            "a.txt: no EQ bands found (expected a \"GraphicEQ:\" line or lines with frequency and gain)");
  choose("missing.txt");
  EXPECT_EQ(fails("ImportEQFile", json::array({31})),
            "open " + (dir_ / "missing.txt").string() + ": No such file or directory");
  // A cancelled import answers null, where a cancelled export answered an empty text.
  EXPECT_EQ(call("ImportEQFile", json::array({31})), nullptr);  // cancelled
  const auto d = shell_.dialogs().at(0);
  EXPECT_EQ(d.title, "Import EQ");
  EXPECT_EQ(d.filterName, "EQ text (*.txt;*.csv)");
  EXPECT_EQ(d.filterPattern, "*.txt;*.csv");
}

TEST_F(EQFiles, ParametricFilesBothWays) {
  const json filters = json::array({
      {{"on", true}, {"type", "HP"}, {"freq", 80}, {"gain", 0}, {"q", 0.7071}},
      {{"on", false}, {"type", "PK"}, {"freq", 1000}, {"gain", -3}, {"q", 2}},
      {{"on", true}, {"type", "LS"}, {"freq", 105.55}, {"gain", 4.5}, {"q", 0.5}},
      {{"on", true}, {"type", "PK"}, {"freq", 2500}, {"gain", -6.25}, {"q", 4}},
  });
  choose("room");
  // The disabled filter is still written, marked OFF.
  EXPECT_EQ(call("ExportPEQFile", json::array({filters, -4.5, "Bus 2: Sub/Top"})), "room.txt");
  const std::string text = readAll(dir_ / "room.txt");
  // Frequencies keep one decimal when not whole (105.55 becomes 105.6), Q has three decimals, and
  // the high-pass has no gain field.
  EXPECT_EQ(text,
            "# Sorvane X 1.42.054 \u2013 Bus 2: Sub/Top \u2013 parametric EQ (Equalizer APO format)\n"
            "Preamp: -4.5 dB\n"
            "Filter 1: ON HPQ Fc 80 Hz Q 0.707\n"
            "Filter 2: OFF PK Fc 1000 Hz Gain -3.0 dB Q 2.000\n"
            "Filter 3: ON LSC Fc 105.6 Hz Gain 4.5 dB Q 0.500\n"
            "Filter 4: ON PK Fc 2500 Hz Gain -6.2 dB Q 4.000\n");
  // ": " becomes two hyphens and "/" one.
  EXPECT_EQ(shell_.dialogs().at(0).defaultName, "Sorvane-Bus-2--Sub-Top-PEQ.txt");
  EXPECT_EQ(shell_.dialogs().at(0).title, "Export parametric EQ");
  EXPECT_EQ(shell_.dialogs().at(0).filterPattern, "*.txt");

  // Our own file reads back: the disabled filter is left out.
  shell_.queueFileAnswer((dir_ / "room.txt").string());
  const json back = call("ImportPEQFile", json::array());
  EXPECT_EQ(back["name"], "room.txt");
  EXPECT_EQ(back["preamp"], -4.5);
  // A disabled filter is left out without being counted as skipped.
  EXPECT_EQ(back["skipped"], 0);
  ASSERT_EQ(back["filters"].size(), 3u);
  // The frequency reads back as written, 105.6, not the 105.55 that was exported.
  EXPECT_EQ(back["filters"][1], (json{{"on", true}, {"type", "LS"}, {"freq", 105.6}, {"gain", 4.5}, {"q", 0.5}}));

  // A measurement tool's file made by hand.
  write("rew.txt",
        "Filter Settings file\r\n\r\nRoom EQ V5.20\r\nPreamp: -3 dB\r\npreamp: -2,5 dB\r\n"
        "Filter  1: ON  PK       Fc   63.5 Hz  Gain  -7.5 dB  Q  4.32\r\n"
        "Filter  2: ON  LS 6dB   Fc    100 Hz  Gain   5.0 dB\r\n"
        "Filter  3: ON  HSQ      Fc      8 kHz Gain  -2.0 dB\r\n"
        "Filter  4: ON  PK       Fc   1000 Hz  Gain  -3.0 dB  BW Oct 1\r\n"
        "Filter  5: ON  BP       Fc   1000 Hz\r\n"
        "Filter  6: OFF PK       Fc   1000 Hz  Gain  -3.0 dB  Q 1\r\n"
        "Filter  7: ON  None\r\n");
  const json rew = call("ImportPEQFile", json::array());
  // Preamp lines are matched regardless of case and add up: -3 plus -2.5 gives -5.5.
  EXPECT_EQ(rew["preamp"], -5.5);
  EXPECT_EQ(rew["skipped"], 1);
  ASSERT_EQ(rew["filters"].size(), 4u);
  EXPECT_EQ(rew["filters"][0], (json{{"on", true}, {"type", "PK"}, {"freq", 63.5}, {"gain", -7.5}, {"q", 4.32}}));
  // A 6 dB shelf reads as Q 0.5, "8 kHz" as 8000 Hz, a Q-less shelf gets 0.7071, and a bandwidth
  // of one octave becomes Q √2.
  EXPECT_EQ(rew["filters"][1]["q"], 0.5);
  EXPECT_EQ(rew["filters"][2]["freq"], 8000.0);
  EXPECT_EQ(rew["filters"][2]["q"], 0.7071);
  EXPECT_NEAR(rew["filters"][3]["q"].get<double>(), std::sqrt(2.0), 1e-9);
  // The third dialog, after the export and the import of room.txt.
  const auto d = shell_.dialogs().at(2);
  EXPECT_EQ(d.title, "REW / Equalizer APO filter file");
  EXPECT_EQ(d.filterName, "Filter settings (*.txt;*.cfg)");
  EXPECT_EQ(d.filterPattern, "*.txt;*.cfg");

  write("none.txt", "just some text\n");
  EXPECT_EQ(fails("ImportPEQFile", json::array()),
            "none.txt: no filter lines found (expected REW or Equalizer APO format, e.g. \"Filter 1: ON PK Fc 100 Hz "
            "Gain -3 "
            "dB Q 1.4\")");
  EXPECT_EQ(call("ImportPEQFile", json::array()), nullptr);  // cancelled
}

// Under a comma-decimal locale the files still use points, and they read back to the same numbers.
TEST_F(EQFiles, NumbersDoNotFollowTheLocale) {
  dsp::testref::GermanLocale de;
  if (!de.active()) GTEST_SKIP() << "no German locale";
  choose("de.txt");
  // Only two gains are given for eleven bands; the rest are written as 0.
  call("ExportEQFile", json::array({"B", 11, {-1.5, 0.5}}));
  EXPECT_NE(readAll(dir_ / "de.txt").find("GraphicEQ: 32 -1.5; 64 0.5; 125 0;"), std::string::npos);
  shell_.queueFileAnswer((dir_ / "de.txt").string());
  EXPECT_EQ(call("ImportEQFile", json::array({11}))["gains"][0], -1.5);
  choose("de-peq.txt");
  call("ExportPEQFile", json::array({json::array({{{"on", true}, {"type", "PK"}, {"freq", 31.5}, {"gain", -2.5}, {"q", 1.5}}}), -1.5, "B"}));
  EXPECT_NE(readAll(dir_ / "de-peq.txt").find("Preamp: -1.5 dB\nFilter 1: ON PK Fc 31.5 Hz Gain -2.5 dB Q 1.500\n"),
            std::string::npos);
  shell_.queueFileAnswer((dir_ / "de-peq.txt").string());
  EXPECT_EQ(call("ImportPEQFile", json::array())["filters"][0]["freq"], 31.5);
}

// The curve is computed without an engine: no filters gives the preamp at every frequency, and a 6
// dB peak at 1000 Hz gives 6 there and almost 0 two decades away on either side.
TEST_F(EQFiles, ResponseCurveWithoutTheEngine) {
  const json freqs = {20, 1000, 20000};
  EXPECT_EQ(call("PEQResponse", json::array({json::array(), -3, freqs})), (json{-3.0, -3.0, -3.0}));
  const json peak = json::array({{{"on", true}, {"type", "PK"}, {"freq", 1000}, {"gain", 6}, {"q", 1}}});
  const json r = call("PEQResponse", json::array({peak, 0, freqs}));
  EXPECT_NEAR(r[1].get<double>(), 6, 1e-6);
  EXPECT_NEAR(r[0].get<double>(), 0, 0.05);
  EXPECT_NEAR(r[2].get<double>(), 0, 0.2);
}

}  // namespace
