// The encoder loader against Debian's real libopus and libmp3lame, copied
// into a temporary codec folder the way the codec installation puts them.
#include "webstream/codec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The x86-64 multiarch library folder; the tests copy the real system libraries from here into
// their own folder.
const fs::path kSystemLibs = "/usr/lib/x86_64-linux-gnu";

class CodecLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep concurrent test processes and separate tests out of each other's
    // folders; remove_all first clears anything left by an earlier crashed run.
    dir_ = fs::temp_directory_path() / ("sorv-codecs-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Copies the file under a new name, so one library can stand in for another file name.
  std::string put(const fs::path& from, const std::string& as) {
    fs::copy_file(from, dir_ / as, fs::copy_options::overwrite_existing);
    return (dir_ / as).string();
  }
  // Writes plain text, which the system loader cannot open as a library.
  std::string putText(const std::string& as) {
    std::ofstream(dir_ / as) << "not a library\n";
    return (dir_ / as).string();
  }

  // The loader reads its time through now_, so tests move time forward by changing now_ instead of
  // sleeping.
  webstream::CodecLoader loader_{[this] { return now_; }};
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  fs::path dir_;
};

// Interleaved stereo, so there are two samples per frame; an amplitude of 0.3 keeps every sample
// well inside [-1, 1].
std::vector<float> block(int frames) {
  std::vector<float> v(2 * static_cast<std::size_t>(frames));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  return v;
}

TEST_F(CodecLoaderTest, LoadsDebianLibrariesAndEncodesABlock) {
  const auto opus = put(kSystemLibs / "libopus.so.0", "libopus.so.0");
  const auto lame = put(kSystemLibs / "libmp3lame.so.0", "libmp3lame.so.0");
  loader_.SetCodecDir(dir_.string());
  const auto st = loader_.Codecs();
  EXPECT_TRUE(st.opus);
  EXPECT_TRUE(st.mp3);
  EXPECT_EQ(st.opusFrom, opus);
  EXPECT_EQ(st.mp3From, lame);
  // With both codecs loaded, the JSON holds only the flags and paths, in this order, with no error
  // keys.
  EXPECT_EQ(nlohmann::ordered_json(st).dump(),
            nlohmann::ordered_json({{"opus", true}, {"mp3", true}, {"opusFrom", opus},
                                    {"mp3From", lame}}).dump());

  // The pump's settings: 10 ms blocks into its buffers.
  auto enc = loader_.newOpusEnc(48000, 2, 96000);
  ASSERT_TRUE(enc) << enc.error().text;
  std::vector<std::uint8_t> packet(4000);
  const auto in = block(480);
  // 480 frames at 48000 Hz is one 10 ms block.
  const int n = enc->encode(in, 480, packet);
  EXPECT_GT(n, 10);
  // The top five bits of an Opus packet's first byte are its configuration number.
  EXPECT_EQ(packet[0] >> 3, 30) << "TOC: CELT-only fullband 10 ms (restricted low delay)";

  auto mp3 = loader_.newMP3Enc(48000, 2, 192);
  ASSERT_TRUE(mp3) << mp3.error().text;
  std::vector<std::uint8_t> out(9120);
  int total = 0;
  // LAME holds input back before it emits its first frame, so early calls can return 0; this feeds
  // up to 20 blocks until bytes appear.
  for (int i = 0; i < 20 && total == 0; ++i) total = mp3->encode(in, 480, out);
  ASSERT_GT(total, 4);
  EXPECT_EQ(out[0], 0xFF);                  // frame sync
  // The channel mode is in the top two bits of header byte 3, and the bitrate index is in the top
  // four bits of byte 2.
  EXPECT_EQ(out[3] >> 6, 1) << "joint stereo";
  EXPECT_EQ(out[2] >> 4, 0xB) << "192 kbit/s (MPEG-1 layer III)";
  // 959 samples is one short of the 960 that 480 stereo frames need, so encode refuses with -1.
  EXPECT_EQ(mp3->encode(std::span(in).first(959), 480, out), -1) << "too few samples";
  mp3->close();
  // Once closed, the encoder refuses with -1.
  EXPECT_EQ(mp3->encode(in, 480, out), -1);
}

TEST_F(CodecLoaderTest, MonoLameEncoderUsesMonoMode) {
  put(kSystemLibs / "libmp3lame.so.0", "libmp3lame.so.0");
  loader_.SetCodecDir(dir_.string());
  // LoadCodecs returns (opus loaded, mp3 loaded); only LAME was put in the folder.
  EXPECT_EQ(loader_.LoadCodecs(), std::make_pair(false, true));
  auto mp3 = loader_.newMP3Enc(48000, 1, 64);
  ASSERT_TRUE(mp3);
  std::vector<float> in(480, 0.1f);
  std::vector<std::uint8_t> out(9120);
  int n = 0;
  for (int i = 0; i < 20 && n == 0; ++i) n = mp3->encode(in, 480, out);
  ASSERT_GT(n, 4);
  // Mode bits 3 mean mono, where the stereo encoder above gave 1.
  EXPECT_EQ(out[3] >> 6, 3) << "mono";
}

TEST_F(CodecLoaderTest, ErrorTextsTable) {
  // libopus stands in for a LAME that lacks its entry points, a text file for
  // a file the system cannot load.
  const auto opus = kSystemLibs / "libopus.so.0";
  const auto lame = kSystemLibs / "libmp3lame.so.0";
  struct File {
    fs::path from;  // empty: a text file
    std::string as;
  };
  const struct {
    const char* what;
    std::vector<File> files;
    bool opus, mp3;
    std::string opusFrom, opusErr, mp3From, mp3Err;
  } cases[] = {
      {"empty folder", {}, false, false, "", "not found", "", "not found"},
      {"only the .so.0 names", {{opus, "libopus.so.0"}}, true, false, "libopus.so.0", "", "",
       "not found"},
      {"functions missing, then a complete one",
       {{opus, "libmp3lame.so"}, {lame, "libmp3lame.so.0"}}, false, true, "", "not found",
       "libmp3lame.so.0", ""},
      {"functions missing only", {{opus, "libmp3lame.so"}}, false, false, "", "not found", "",
       "libmp3lame.so: Funktionen fehlen"},
      {"not a library", {{{}, "libopus.so"}}, false, false, "", "libopus.so: dlopen failed",
       "", "not found"},
      {"not a library, then functions missing",
       {{{}, "libmp3lame.so"}, {opus, "libmp3lame.so.0"}}, false, false, "", "not found", "",
       "libmp3lame.so.0: Funktionen fehlen"},
      {"an absent later candidate keeps the error", {{{}, "libopus.so"}}, false, false, "",
       "libopus.so: dlopen failed", "", "not found"},
  };
  const fs::path top = dir_;
  int n = 0;
  for (const auto& c : cases) {
    // A folder per case: the system loader knows a loaded library by its path.
    dir_ = top / std::to_string(n++);
    fs::create_directories(dir_);
    // An empty source path means a text file is written under that name.
    for (const auto& f : c.files) f.from.empty() ? putText(f.as) : put(f.from, f.as);
    webstream::CodecLoader loader;
    loader.SetCodecDir(dir_.string());
    const auto st = loader.Codecs();
    const auto path = [this](const std::string& name) {
      return name.empty() ? name : (dir_ / name).string();
    };
    EXPECT_EQ(st.opus, c.opus) << c.what;
    EXPECT_EQ(st.mp3, c.mp3) << c.what;
    EXPECT_EQ(st.opusFrom, path(c.opusFrom)) << c.what;
    EXPECT_EQ(st.mp3From, path(c.mp3From)) << c.what;
    // Empty and "not found" texts are compared as they stand; other error texts begin with a file
    // name, so the case folder is put in front of them.
    EXPECT_EQ(st.opusErr, c.opusErr.empty() || c.opusErr == "not found" ? c.opusErr
                                                                          : (dir_ / c.opusErr).string())
        << c.what;
    EXPECT_EQ(st.mp3Err, c.mp3Err.empty() || c.mp3Err == "not found" ? c.mp3Err
                                                                      : (dir_ / c.mp3Err).string())
        << c.what;
    const auto j = nlohmann::ordered_json(st);
    // The error keys appear exactly when that codec is not loaded.
    EXPECT_EQ(j.contains("opusErr"), !c.opus) << c.what;
    EXPECT_EQ(j.contains("mp3Err"), !c.mp3) << c.what;
    EXPECT_EQ(j.contains("opusFrom"), c.opus) << c.what;
  }
  // Restores the top folder, so TearDown removes every case folder with it.
  dir_ = top;
}

TEST_F(CodecLoaderTest, NoFolderAndEncodersBeforeLoading) {
  // Before SetCodecDir there is no folder, so there are no candidate files.
  EXPECT_TRUE(loader_.candidates("opus").empty());
  const auto st = loader_.Codecs();
  EXPECT_EQ(st.opusErr, "not found");
  EXPECT_EQ(st.mp3Err, "not found");
  const auto o = loader_.newOpusEnc(48000, 2, 96000);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().text, "opus not loaded");
  const auto m = loader_.newMP3Enc(48000, 2, 192);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text, "lame not loaded");
  loader_.SetCodecDir("/x/codecs");
  // The unversioned .so name is tried before .so.0.
  EXPECT_EQ(loader_.candidates("opus"),
            (std::vector<std::string>{"/x/codecs/libopus.so", "/x/codecs/libopus.so.0"}));
}

TEST_F(CodecLoaderTest, OpusEncoderInitFailureHasItsText) {
  put(kSystemLibs / "libopus.so.0", "libopus.so");
  loader_.SetCodecDir(dir_.string());
  ASSERT_TRUE(loader_.LoadCodecs().first);
  // 12345 Hz is not one of the sample rates Opus accepts.
  const auto o = loader_.newOpusEnc(12345, 2, 96000);  // a rate Opus refuses
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().text, "opus encoder init failed");
}

TEST_F(CodecLoaderTest, RetriesOnlyAfterTenSecondsUnlessAskedTo) {
  loader_.SetCodecDir(dir_.string());
  EXPECT_FALSE(loader_.Codecs().opus);  // first attempt, nothing there
  put(kSystemLibs / "libopus.so.0", "libopus.so.0");
  // Exactly 10 s after the failed attempt is still too early for a retry; the next step moves 1 ms
  // past it.
  now_ += std::chrono::seconds(10);
  EXPECT_FALSE(loader_.Codecs().opus) << "within 10 s: no new attempt";
  now_ += std::chrono::milliseconds(1);
  EXPECT_TRUE(loader_.Codecs().opus) << "after more than 10 s";

  put(kSystemLibs / "libmp3lame.so.0", "libmp3lame.so.0");
  // now_ has not moved since the last attempt, so Codecs() does not look again and misses the new
  // LAME.
  EXPECT_FALSE(loader_.Codecs().mp3);
  // LoadCodecs loads at once without the ten-second wait.
  EXPECT_EQ(loader_.LoadCodecs(), std::make_pair(true, true)) << "at once after an installation";
}

// The pump makes encoders without the codec lock while a page call loads the
// libraries: it sees either "not loaded" or a complete, working library.
TEST_F(CodecLoaderTest, RaceEncoderCreationWhileLoading) {
  put(kSystemLibs / "libopus.so.0", "libopus.so.0");
  put(kSystemLibs / "libmp3lame.so.0", "libmp3lame.so.0");
  loader_.SetCodecDir(dir_.string());
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    const auto in = block(480);
    std::vector<std::uint8_t> out(9120);
    while (!stop.load()) {
      if (auto e = loader_.newOpusEnc(48000, 2, 96000)) {
        EXPECT_GT(e->encode(in, 480, out), 0);
      } else {
        EXPECT_EQ(e.error().text, "opus not loaded");
      }
      if (auto m = loader_.newMP3Enc(48000, 2, 192)) {
        // GE rather than GT, because LAME may still be holding input back and return 0.
        EXPECT_GE(m->encode(in, 480, out), 0);
      } else {
        EXPECT_EQ(m.error().text, "lame not loaded");
      }
    }
  });
  // The sleeps let the pump run both before and after loading, so it meets both states.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(loader_.LoadCodecs(), std::make_pair(true, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  pump.join();
}

}  // namespace
