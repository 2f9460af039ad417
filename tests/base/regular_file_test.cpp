// Reading user-named files: regular files only, without blocking on a FIFO,
// and never more than the cap.
#include "base/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class RegularFile : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable buffer;
  // each test builds its files under the directory it creates.
  void SetUp() override {
    std::string t = "/tmp/sorv-regfile-XXXXXX";
    dir_ = mkdtemp(t.data());
  }
  // Removes the whole temporary directory after each test, including the FIFO and the symlink.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(RegularFile, ReadsOnlyRegularFilesUpToTheCap) {
  const std::string text = dir_ + "/preset.json", fifo = dir_ + "/fifo", big = dir_ + "/big";
  std::ofstream(text) << "0123456789";
  // One byte past 4096, so caps of 4096 and 4097 fall just either side of its size.
  std::ofstream(big) << std::string(4097, 'x');
  // Mode 0600 gives access to the owner only; nothing ever opens the FIFO for writing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::size_t cap;
    // An empty error marks a case that must succeed with content; a non-empty one marks a case
    // that must fail with exactly that text.
    std::string content;  // when it reads
    std::string error;    // when it does not
  } cases[] = {
      {text, 10, "0123456789", ""},
      {text, 100, "0123456789", ""},
      {text, 9, "", "read " + text + ": File too large"},
      {big, 4096, "", "read " + big + ": File too large"},
      {big, 4097, std::string(4097, 'x'), ""},
      // A FIFO without a writer would block a plain open; a device never ends.
      {fifo, 100, "", "open " + fifo + ": not a regular file"},
      {"/dev/zero", 100, "", "open /dev/zero: not a regular file"},
      {dir_, 100, "", "open " + dir_ + ": not a regular file"},
      {dir_ + "/missing", 100, "", "open " + dir_ + "/missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto r = base::readRegularFile(c.path, c.cap);
    // Each case takes one branch, so a success is checked by its content and a failure by its full
    // message, including the path and the system's text.
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().text;
      EXPECT_EQ(*r, c.content) << c.path;
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST_F(RegularFile, OpenReportsTheSizeAndFollowsLinks) {
  const std::string file = dir_ + "/cab.wav", link = dir_ + "/link.wav";
  std::ofstream(file) << std::string(1234, 'a');
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  // The file is opened through the symlink, and the size reported is the target's 1234 bytes.
  auto f = base::openRegularFile(link);
  ASSERT_TRUE(f.ok()) << f.error().text;
  EXPECT_EQ(f->size, 1234u);
  char buf[8];
  // Reading 8 bytes from the returned descriptor shows that it is open for reading.
  EXPECT_EQ(::read(f->fd.get(), buf, sizeof buf), 8);
}

}  // namespace
