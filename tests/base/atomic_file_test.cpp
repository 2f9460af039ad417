/*
 * Checks writeFileAtomic in a folder made by mkdtemp. Each write replaces the whole file, sets the
 * given mode exactly whatever the umask, and leaves no other entry behind. A failed write keeps
 * the old file. entries counts names that do not start with '.', which also leaves out "." and
 * "..".
 */
#include "base/atomic_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string tempDir() {
  std::string t = "/tmp/sorv-atomic-XXXXXX";
  return mkdtemp(t.data());
}

std::string fileText(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int entries(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  while (auto* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST(AtomicFile, ReplacesWholeFileWithGivenMode) {
  const auto dir = tempDir();
  const auto path = dir + "/network.json";
  const struct {
    std::string data;
    mode_t mode;
  } cases[] = {{"{\"a\":1}", 0600}, {"second, longer content\n", 0644}, {"", 0600}};
  // Under umask 077, 0644 comes out only if the mode is set explicitly, which the second case
  // checks.
  const mode_t old = umask(077);  // the mode is exact whatever the umask
  for (const auto& c : cases) {
    ASSERT_TRUE(base::writeFileAtomic(path, c.data, c.mode));
    EXPECT_EQ(fileText(path), c.data);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(entries(dir), 1) << "temporary file left behind";
  }
  umask(old);
  std::system(("rm -rf " + dir).c_str());
}

TEST(AtomicFile, FailureLeavesOldFileAndNoTemp) {
  const auto dir = tempDir();
  const auto path = dir + "/settings.json";
  ASSERT_TRUE(base::writeFileAtomic(path, "old"));
  // A folder in the way of the rename: the write fails, the folder stays.
  const auto blocked = dir + "/blocked";
  mkdir(blocked.c_str(), 0755);
  mkdir((blocked + "/x").c_str(), 0755);
  auto r = base::writeFileAtomic(blocked, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("rename"), std::string::npos) << r.error().text;
  EXPECT_EQ(fileText(path), "old");
  // settings.json and the blocked folder are the only entries, so no temporary file remains.
  EXPECT_EQ(entries(dir), 2);
  // A missing parent folder fails at creating the file, and the error says so.
  auto missing = base::writeFileAtomic(dir + "/no/such/file", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("create"), std::string::npos);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
