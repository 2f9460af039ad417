// The measurement operations through the page's table before any sound: the
// calibration file's dialog and the answers for a cancelled dialog, a file
// that is refused, and a missing engine; checks that come before the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app_fixture.h"

namespace {

using nlohmann::json;

class MeasureOps : public apptest::AppFixture {
 protected:
  MeasureOps() : AppFixture("measureops") {}
  void SetUp() override {
    AppFixture::SetUp();
    startWithoutEngine();
  }
};

TEST_F(MeasureOps, MicCalibrationFile) {
  std::ofstream(path("one.cal")) << "1000 0.5\n";
  std::ofstream(path("mic.frd")) << "100 1\n1000 0\n";
  ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string answer;  // the dialog's path, "" cancelled
    bool ok;
    std::string want;  // the answer, or the error's text
  } cases[] = {
      {"cancelled dialog", "", true, ""},
      {"single point", path("one.cal"), false, "one.cal: no frequency/dB pairs found"},
      {"a pipe is never read", path("pipe.txt"), false, "open " + path("pipe.txt") + ": not a regular file"},
      {"a good file needs the engine", path("mic.frd"), false, "engine not ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.queueFileAnswer(c.answer);
    const auto r = d_.Invoke("LoadMicCalibration", json::array({1}));
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(c.ok ? r->get<std::string>() : r.error().text, c.want);
  }
  const auto d = shell_.dialogs().at(0);
  EXPECT_EQ(d.title, "Mic calibration file");
  EXPECT_EQ(d.filterName, "Calibration (*.txt;*.cal;*.frd)");
  EXPECT_EQ(d.filterPattern, "*.txt;*.cal;*.frd");
}

TEST_F(MeasureOps, WithoutEngine) {
  const struct {
    const char* op;
    json args;
    std::string want;
  } cases[] = {
      {"RunAutoEQ", {0, 1, 10, -20}, "engine not ready"},
      {"ClearMicCalibration", {1}, "engine not ready"},
      {"MeasureAlignment", {0, 1, 1, 4}, "engine not ready"},
      // Checked before anything else: no chirp is played.
      {"MeasureAlignment", {2, 2, 1, 4}, "reference and target bus must differ"},
  };
  for (const auto& c : cases) {
    const auto r = d_.Invoke(c.op, c.args);
    ASSERT_FALSE(r.ok()) << c.op;
    EXPECT_EQ(r.error().text, c.want) << c.op;
  }
  // The cancels answer nothing, also without a run.
  EXPECT_EQ(json(*d_.Invoke("CancelAutoEQ", json::array())), json());
  EXPECT_EQ(json(*d_.Invoke("CancelAlign", json::array())), json());
}

}  // namespace
