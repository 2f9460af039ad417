// How the page is drawn on a machine without a GPU (the test display has
// only Mesa's software rasteriser): without compositing, so no OpenGL runs
// in the web process, unless the user chose WebKit's compositing mode.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include "window_driver.h"

namespace {

using namespace windowtest;

// Threads of a process whose names start with `prefix`.
int threadsNamed(const std::string& pid, const std::string& prefix) {
  const std::string dir = "/proc/" + pid + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    std::ifstream comm(dir + "/" + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

struct Case {
  const char* what;
  std::vector<std::string> env;
  bool composited;
};

TEST(PageRendering, SoftwareOpenGlDrawsThePageWithoutCompositingUnlessTheUserChose) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
  const Case cases[] = {
      {"software OpenGL", {}, false},
      {"compositing forced by the user", {"WEBKIT_FORCE_COMPOSITING_MODE=1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = fs::temp_directory_path() / ("sorv-rendering-" + std::to_string(getpid()));
    fs::remove_all(home);
    Program p(home, c.env);
    const std::string win = p.window();
    ASSERT_FALSE(win.empty()) << "no window";
    screenshot(win, "page-rendering");  // the page has drawn
    std::string web = quietSh("pgrep -P " + std::to_string(p.pid()) + " -x WebKitWebProces");
    while (!web.empty() && web.back() == '\n') web.pop_back();
    ASSERT_FALSE(web.empty()) << "no web process under the program";
    // Mesa's rasteriser runs its own threads in the process that draws with it.
    EXPECT_EQ(threadsNamed(web, "llvmpipe") > 0, c.composited);
    EXPECT_EQ(p.output().find("drawn without compositing") != std::string::npos, !c.composited) << p.output();
  }
}

}  // namespace
