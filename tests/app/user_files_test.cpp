// Files the user keeps (presets, exported equaliser files, impulse
// responses, the Companion page set) are replaced whole, yet treated as a
// write in place would treat them: one the user made read-only is refused
// with the error that write gives and stays as it was; one replaced keeps
// its permissions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "app/files/preset.h"
#include "support/file_override.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using apptest::readAll;

class UserFiles : public apptest::AppFixture {
 protected:
  UserFiles() : AppFixture("userfiles") {}
  // The operation as the page calls it, its dialog answered with `file`.
  std::function<base::Result<>()> viaDialog(const char* op, json args, const std::string& file) {
    return [this, op, args, file]() -> base::Result<> {
      shell_.queueFileAnswer(file);
      auto r = d_.Invoke(op, args);
      if (!r) return r.error();
      return {};
    };
  }
};

// What an in-place write of `file` answers on this thread ("" when it may).
std::string inPlaceWriteError(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  if (fd >= 0) {
    ::close(fd);
    return "";
  }
  return "open " + file + ": " + std::strerror(errno);
}

mode_t modeOf(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(UserFiles, ReadOnlyOnesAreRefusedAsAWriteInPlaceWouldRefuseThem) {
  startWithoutEngine();
  const json preset = {{"version", 1}, {"channels", json::array()}, {"buses", json::array()}};
  const json filters = json::array({{{"on", true}, {"type", "PK"}, {"freq", 1000.0}, {"gain", -3.0}, {"q", 1.0}}});
  struct Op {
    const char* name;
    std::string file;
    std::function<base::Result<>()> save;
  };
  const std::vector<Op> ops = {
      {"quick save", path("quick.json"), [&] { return app::writePreset(path("quick.json"), app::Preset{}); }},
      {"SavePreset", path("saved.json"), viaDialog("SavePreset", json::array({preset}), path("saved.json"))},
      {"SaveCompanionConfig", path("show.companionconfig"),
       viaDialog("SaveCompanionConfig", json::array({"{}"}), path("show.companionconfig"))},
      {"ExportEQFile", path("eq.txt"),
       viaDialog("ExportEQFile", json::array({"Bus 1", 11, json(std::vector<double>(11, 1.5))}), path("eq.txt"))},
      {"ExportPEQFile", path("peq.txt"), viaDialog("ExportPEQFile", json::array({filters, -1.5, "Bus 1"}), path("peq.txt"))},
      {"ExportIR", path("room.wav"),
       viaDialog("ExportIR", json::array({json(std::vector<double>(31, 2.0)), 48000, 2048, false}), path("room.wav"))},
  };
  for (const auto& op : ops) {
    // Made read-only by the user: refused as a plain write is, nothing changes.
    std::ofstream(op.file, std::ios::trunc) << "kept";
    fs::remove(op.file + ".bak");
    ::chmod(op.file.c_str(), 0444);
    const bool confined = testsupport::withoutFileOverride([&] {
      const std::string want = inPlaceWriteError(op.file);
      ASSERT_NE(want, "") << op.name << ": the file is writable here";
      const auto r = op.save();
      ASSERT_FALSE(r.ok()) << op.name;
      EXPECT_EQ(r.error().text, want) << op.name;
    });
    if (!confined) GTEST_SKIP() << "file permissions cannot be enforced on this thread";
    EXPECT_EQ(readAll(op.file), "kept") << op.name;
    EXPECT_EQ(modeOf(op.file), 0444u) << op.name;
    EXPECT_FALSE(fs::exists(op.file + ".bak")) << op.name;

    // Writable: replaced, keeping the permissions the user gave it.
    ::chmod(op.file.c_str(), 0640);
    testsupport::withoutFileOverride([&] {
      const auto r = op.save();
      EXPECT_TRUE(r.ok()) << op.name << ": " << r.error().text;
    });
    EXPECT_NE(readAll(op.file), "kept") << op.name;
    EXPECT_EQ(modeOf(op.file), 0640u) << op.name;

    // New: 0644.
    fs::remove(op.file);
    ASSERT_TRUE(op.save().ok()) << op.name;
    EXPECT_EQ(modeOf(op.file), 0644u) << op.name;
  }
  // Nothing but the files themselves and the one backup is left behind.
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

}  // namespace
