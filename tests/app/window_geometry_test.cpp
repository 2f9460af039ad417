// The window-geometry rules: restore clamps, fitting to content, keeping the
// window on screen.
#include "app/desktop/window_geometry.h"

#include <gtest/gtest.h>

namespace {

using app::AudioSettings;

// Traced: a height of 300 is raised to 560 and 2000 is cut to 1600, while a width of 5000 is kept.
// A saved position has a negative x or y raised to 0 and is ignored when winPos is false. A zero
// width or a negative height restores nothing.
TEST(WindowGeometry, RestoreClampsHeightNotWidthAndPosition) {
  struct Case {
    AudioSettings s;
    bool restored;
    int w, h;
    bool pos;
    int x, y;
  } cases[] = {
      {{.winW = 1000, .winH = 300}, true, 1000, 560, false, 0, 0},
      {{.winW = 1000, .winH = 2000}, true, 1000, 1600, false, 0, 0},
      {{.winW = 5000, .winH = 800}, true, 5000, 800, false, 0, 0},
      {{.winW = 1000, .winH = 800, .winX = -40, .winY = 30, .winPos = true}, true, 1000, 800, true, 0, 30},
      {{.winW = 1000, .winH = 800, .winX = 70, .winY = -5, .winPos = true}, true, 1000, 800, true, 70, 0},
      {{.winW = 1000, .winH = 800, .winX = 70, .winY = 90, .winPos = false}, true, 1000, 800, false, 0, 0},
      {{.winW = 0, .winH = 800}, false, 0, 0, false, 0, 0},
      {{.winW = 900, .winH = -1}, false, 0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = app::restoredWindow(c.s);
    ASSERT_EQ(r.has_value(), c.restored) << c.s.winW << "x" << c.s.winH;
    if (!r) continue;
    EXPECT_EQ(r->w, c.w);
    EXPECT_EQ(r->h, c.h);
    EXPECT_EQ(r->pos, c.pos);
    EXPECT_EQ(r->x, c.x);
    EXPECT_EQ(r->y, c.y);
  }
}

// In the first case the window is 1000 x 640 around a 980 x 600 view, a frame of 20 x 40. Content
// of 1000 x 700 therefore needs 1020 x 740, and minH becomes 740. With content 500 high, 540 falls
// below the 560 floor, so minH stays 560. In the toolbar case, 700 + 20 gives both minW and w of
// 720.
TEST(WindowGeometry, ResizeFitsContentWithinLimits) {
  struct Case {
    const char* what;
    app::ResizeInput in;
    int minW, minH, w, h;
  } cases[] = {
      // Frame 20 x 40 from the view; content grows the window.
      {"grow to content", {1000, 700, 980, 600, false, 0, 1000, 640, true, 1920, 1080}, 520, 740, 1020, 740},
      {"no shrink keeps a larger window", {600, 500, 980, 600, false, 0, 1000, 640, true, 1920, 1080},
       520, 560, 1000, 640},
      {"shrink narrows", {600, 500, 980, 600, true, 0, 1000, 640, true, 1920, 1080}, 520, 560, 620, 640},
      {"shrink never below the toolbar", {300, 500, 980, 600, true, 700, 1000, 640, true, 1920, 1080},
       720, 560, 720, 640},
      {"screen limit", {3000, 2000, 980, 600, false, 0, 1000, 640, true, 1280, 720}, 520, 660, 1260, 660},
      {"shrink lowers only a too tall window", {600, 500, 980, 900, true, 0, 1000, 940, true, 1280, 720},
       520, 560, 620, 660},
      {"odd frames count as none", {900, 700, 500, 100, false, 0, 1000, 640, false, 0, 0}, 520, 700, 1000, 700},
      {"no view size", {900, 700, 0, 0, false, 0, 800, 640, false, 0, 0}, 520, 700, 900, 700},
      {"no content keeps the size", {0, 0, 980, 600, false, 0, 1000, 640, false, 0, 0}, 520, 560, 1000, 640},
  };
  for (const auto& c : cases) {
    const auto p = app::planResize(c.in);
    EXPECT_EQ(p.minW, c.minW) << c.what;
    EXPECT_EQ(p.minH, c.minH) << c.what;
    EXPECT_EQ(p.w, c.w) << c.what;
    EXPECT_EQ(p.h, c.h) << c.what;
  }
}

// keepOnScreen returns the moved position, or nullopt when no move is needed. In the third case
// 1200 + 800 passes 1920, so x becomes 1920 − 800 = 1120, with no margin on the right. A zero
// screen width leaves the window where it is.
TEST(WindowGeometry, KeepOnScreen) {
  using P = app::Pos;
  struct Case {
    int w, h, sw, sh;
    P at;
    std::optional<P> to;
  } cases[] = {
      // Ten pixels below the bottom margin: the lower edge moves to 50 above the bottom.
      {800, 600, 1920, 1080, {100, 440}, P{100, 430}},
      {800, 600, 1920, 1080, {100, 430}, std::nullopt},
      {800, 600, 1920, 1080, {1200, 100}, P{1120, 100}},
      {800, 1200, 1920, 1080, {0, 0}, std::nullopt},  // taller than the screen: stays at 0
      {800, 600, 0, 1080, {1900, 900}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::keepOnScreen(c.w, c.h, c.sw, c.sh, c.at), c.to) << c.at.x << "," << c.at.y;
  }
}

}  // namespace
