#include "clap/instance.h"
#include "clap/scan.h"

#include "plugin_fixture.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string_view>

namespace {

using hosttest::Control;
using hosttest::Folders;
namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

std::vector<std::string> ids(const std::vector<clap::PluginDesc>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.path + "|" + d.id);
  return out;
}

// ids of a scan, or its error text.
std::vector<std::string> ids(const base::Result<std::vector<clap::PluginDesc>>& scanned) {
  if (!scanned) return {scanned.error().text};
  return ids(*scanned);
}

// The resolved path, or the error text.
std::string resolved(std::string_view path, std::string_view id) {
  auto r = clap::ResolvePath(path, id);
  return r ? *r : r.error().text;
}

TEST(SearchPaths, FollowClapPathThenSystemThenHome) {
  const struct {
    const char* clapPath;
    const char* home;
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, nullptr, {"/usr/lib/clap"}},
      {"", "", {"/usr/lib/clap"}},
      {"/x", "/h", {"/x", "/usr/lib/clap", "/h/.clap"}},
      {"/x::/y:", "/h", {"/x", "/y", "/usr/lib/clap", "/h/.clap"}},
  };
  for (const auto& c : cases) {
    c.clapPath ? ::setenv("CLAP_PATH", c.clapPath, 1) : ::unsetenv("CLAP_PATH");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(clap::DefaultSearchPaths(), c.want) << (c.clapPath ? c.clapPath : "(unset)");
  }
}

TEST(Scan, WalksFoldersInOrderAndListsEffectsOnly) {
  Folders f;
  const std::string a = (f.root / "a").string(), b = (f.root / "b").string();
  f.install("test_plugins", "a/z.clap");
  f.install("test_plugins", "a/sub/deeper/m.clap");
  f.install("test_plugins", "a/Upper.CLAP");
  f.install("test_plugins", "a/old.clap.bak");
  f.install("test_plugins", "b/m.clap");
  f.install("noentry", "b/n1.clap");
  f.install("initfail", "b/n2.clap");
  f.install("nofactory", "b/n3.clap");
  f.install("test_plugins", "a/bundle.clap/inside.clap");  // a folder named .clap is not entered
  f.install("test_plugins", "a/.clap");  // the extension is taken from the last "."

  testing::internal::CaptureStderr();
  const auto found = clap::ScanFolders({a, (f.root / "missing").string(), b});
  const std::string err = testing::internal::GetCapturedStderr();

  const std::string effects[] = {"sorv.test.gain", "sorv.test.hybrid", "sorv.test.noop",
                                 "sorv.test.nocreate", "sorv.test.noinit",
                                 "sorv.test.noactivate", "sorv.test.nostart"};
  std::vector<std::string> want;
  for (const auto& path : {a + "/.clap", a + "/sub/deeper/m.clap", a + "/z.clap", b + "/m.clap"}) {
    for (const auto& id : effects) want.push_back(path + "|" + id);
  }
  EXPECT_EQ(ids(found), want);
  ASSERT_TRUE(found && !found->empty());
  EXPECT_EQ((*found)[0].name, "Test Gain");
  EXPECT_EQ((*found)[0].vendor, "Sorv Tests");
  EXPECT_THAT(err, HasSubstr("[clap] " + b + "/n1.clap: no clap_entry or init failed\n"));
  EXPECT_THAT(err, HasSubstr("[clap] " + b + "/n2.clap: no clap_entry or init failed\n"));
  EXPECT_THAT(err, testing::Not(HasSubstr("n3.clap")));
}

TEST(Scan, ModuleNamesEndInDotClapFromTheLastDot) {
  const struct {
    const char* name;
    bool want;
  } cases[] = {
      {"a.clap", true},      {".clap", true},       {"..clap", true},  {"a.b.clap", true},
      {"a.CLAP", false},     {"a.clap.bak", false}, {"clap", false},   {"a.clap ", false},
      {"a.", false},         {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(clap::IsModuleName(c.name), c.want) << c.name;
}

// Only regular files (and links to them) are modules: a FIFO, a device or a
// link to one named like a module is passed over at once and never handed to
// the loader, which would wait on a FIFO for a writer with the plug-in
// thread.
TEST(Scan, OnlyRegularFilesAreLoaded) {
  Folders f;
  const std::string good = f.install("test_plugins", "a/good.clap");
  const fs::path fifo = f.root / "a/b.clap";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, f.root / "a/c.clap");
  fs::create_symlink("/dev/zero", f.root / "a/d.clap");
  // Should the loader ever open the FIFO, a writer lets it go again.
  struct Unblock {
    fs::path fifo;
    ~Unblock() {
      if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    }
  } unblock{fifo};
  hosttest::ShortCallLimit limit;

  const auto found = clap::ScanFolders({(f.root / "a").string()});
  ASSERT_TRUE(found) << found.error().text;
  std::set<std::string> paths;
  for (const auto& d : *found) paths.insert(d.path);
  EXPECT_EQ(paths, std::set<std::string>{good});
  for (const char* name : {"b.clap", "c.clap", "d.clap"}) {
    const std::string path = (f.root / "a" / name).string();
    const auto r = clap::Load(path, "sorv.test.gain", 48000, 512);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text, "clap: cannot open " + path);
  }
  const auto r = clap::Load(good, "sorv.test.gain", 48000, 512);
  EXPECT_TRUE(r) << r.error().text;
}

TEST(Scan, DefaultFoldersListTheSameModuleOncePerFolder) {
  Folders f;
  f.install("test_plugins", "a/t.clap");
  f.install("test_plugins", "home/.clap/t.clap");
  std::vector<std::string> paths;
  const auto scanned = clap::Scan();
  for (const auto& d : scanned.value()) {
    if (d.id == "sorv.test.gain") paths.push_back(d.path);
  }
  EXPECT_THAT(paths, ElementsAre((f.root / "a/t.clap").string(),
                                 (f.root / "home/.clap/t.clap").string()));
}

// Links back up the tree (two to the folder itself, one from a sibling the
// folder links to, one from the other search folder): every effect is listed
// once, every module initialised once, and the scan, like the look-up of a
// moved plug-in that runs it, ends at once.
TEST(Scan, LinkedFoldersAreEnteredOnce) {
  Folders f;
  const std::string mine = f.install("test_plugins", "a/t.clap");
  const std::string sibling = f.install("test_plugins", "c/s.clap");
  fs::create_directory_symlink(".", f.root / "a/l0");
  fs::create_directory_symlink("../a", f.root / "a/l1");
  fs::create_directory_symlink("../c", f.root / "a/sib");
  fs::create_directory_symlink("../a", f.root / "c/up");
  fs::create_directory_symlink(f.root / "a", f.root / "b/again");
  const Control mineCtl(mine), siblingCtl(sibling);

  const auto start = std::chrono::steady_clock::now();
  const auto found = clap::ScanFolders({(f.root / "a").string(), (f.root / "b").string()});
  const std::string lookedUp = resolved("/gone/t.clap", "sorv.test.noop");
  const auto took = std::chrono::steady_clock::now() - start;

  std::vector<std::string> want;
  for (const auto& path : {(f.root / "a/sib/s.clap").string(), mine}) {
    for (const char* id : {"sorv.test.gain", "sorv.test.hybrid", "sorv.test.noop", "sorv.test.nocreate",
                           "sorv.test.noinit", "sorv.test.noactivate", "sorv.test.nostart"}) {
      want.push_back(path + "|" + id);
    }
  }
  EXPECT_EQ(ids(found), want);
  EXPECT_EQ(lookedUp, (f.root / "a/sib/s.clap").string());
  // Once by the scan, once by the look-up's own scan.
  EXPECT_EQ(hosttest::load(mineCtl->entry_inits), 2);
  EXPECT_EQ(hosttest::load(siblingCtl->entry_inits), 2);
  EXPECT_LT(took, std::chrono::seconds(1));
}

TEST(ResolvePath, ExpandsHomeAndFindsMissingPathsById) {
  Folders f;
  const std::string inA = f.install("test_plugins", "a/t.clap");
  f.install("test_plugins", "b/t.clap");
  const std::string outside = f.install("test_plugins", "elsewhere/t.clap");
  const std::string home = (f.root / "home").string();
  const struct {
    std::string path, id, want;
  } cases[] = {
      {"~", "", home},
      {"~/x.clap", "", home + "/x.clap"},
      {"~\\x.clap", "", home + "/x.clap"},
      {"~x.clap", "", "~x.clap"},
      {inA, "sorv.test.gain", inA},                      // exists: no scan
      {"/gone/t.clap", "sorv.test.gain", inA},           // first by id
      {"/gone/t.clap", "", "/gone/t.clap"},              // no id: unchanged
      {"/gone/t.clap", "no.such.id", "/gone/t.clap"},    // nothing found
      {outside, "sorv.test.noop", inA},                  // outside the folders: by id
      {"~/gone.clap", "no.such.id", home + "/gone.clap"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved(c.path, c.id), c.want) << c.path << " " << c.id;
  }
}

TEST(PluginDesc, JsonKeysInOrder) {
  const nlohmann::ordered_json j = clap::PluginDesc{"/p.clap", "i", "n", "v"};
  EXPECT_EQ(j.dump(), R"({"path":"/p.clap","id":"i","name":"n","vendor":"v"})");
  EXPECT_EQ(j.get<clap::PluginDesc>(), (clap::PluginDesc{"/p.clap", "i", "n", "v"}));
}

TEST(PluginText, KeepsUtf8AndReplacesBrokenBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Küche", "Küche"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
      {std::string("a\0b", 3), "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(clap::pluginText(c.in.c_str()), c.out);
  EXPECT_EQ(clap::pluginText(nullptr), "");
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(clap::pluginText(unterminated, 4), "abcd");
}

}  // namespace
