#include <gtest/gtest.h>

#include "platform/desktop/page_view.h"

namespace {

using desktop::Navigation;

TEST(Navigation, OnlyOurPagesLoadAndWebLinksOpenOutside) {
  struct Case {
    const char* uri;
    bool newWindow;
    Navigation want;
  } cases[] = {
      {"sov://app/index.html", false, Navigation::Load},
      {"sov://app/index.html#mini", false, Navigation::Load},
      {"sov://app/index.html", true, Navigation::Refuse},  // no second windows
      {"sov://apps/index.html", false, Navigation::Refuse},
      {"sov://other/", false, Navigation::Refuse},
      {"https://example.org/help", false, Navigation::OpenInBrowser},
      {"http://192.0.2.1:8775/", true, Navigation::OpenInBrowser},
      {"file:///etc/passwd", false, Navigation::Refuse},
      {"javascript:alert(1)", false, Navigation::Refuse},
      {"about:blank", false, Navigation::Refuse},
      {"data:text/html,hi", false, Navigation::Refuse},
      {"", false, Navigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::classifyNavigation(c.uri, c.newWindow), c.want) << c.uri;
}

}  // namespace
