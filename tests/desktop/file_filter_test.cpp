// File-dialog filter patterns as the toolkit gets them.
#include "platform/desktop/file_filter.h"

#include <gtest/gtest.h>

namespace {

TEST(FileFilter, SplitsAtSemicolonsAndMatchesEitherCase) {
  const struct {
    const char* patterns;
    std::vector<std::string> globs;
  } cases[] = {
      {"*.json", {"*.[jJ][sS][oO][nN]"}},
      {"*.txt;*.csv", {"*.[tT][xX][tT]", "*.[cC][sS][vV]"}},
      {" *.txt ; ;*.CFG;", {"*.[tT][xX][tT]", "*.[cC][fF][gG]"}},
      {"*.companionconfig", {"*.[cC][oO][mM][pP][aA][nN][iI][oO][nN][cC][oO][nN][fF][iI][gG]"}},
      {"", {}},
  };
  // Each pattern is split at semicolons, with spaces trimmed and empty pieces dropped, and every
  // letter becomes a bracket of both cases, so "*.txt;*.csv" gives two globs and "" gives none.
  for (const auto& c : cases) EXPECT_EQ(desktop::filterGlobs(c.patterns), c.globs) << c.patterns;
}

}  // namespace
