/*
 * Turns saved and measured window numbers into sizes and positions. restoredWindow reads the saved
 * size and place. planResize fits the outer size to the content, page and screen, and passes the
 * screen size on in its plan for the caller to give keepOnScreen.
 */
#include "app/desktop/window_geometry.h"

#include <algorithm>
#include <limits>

namespace app {

namespace {

// Stored numbers come from a file: keep them inside int.
int toInt(std::int64_t v) {
  // A 64-bit value outside int saturates instead of wrapping: 5000000000 becomes 2147483647.
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()));
}

}  // namespace

std::optional<RestoredWindow> restoredWindow(const AudioSettings& s) {
  if (s.winW <= 0 || s.winH <= 0) return std::nullopt;
  RestoredWindow r;
  r.w = toInt(s.winW);
  r.h = toInt(std::clamp<std::int64_t>(s.winH, kMinRestoreH, kMaxRestoreH));
  r.pos = s.winPos;
  if (r.pos) {
    // A negative saved coordinate is raised to 0, so a window saved partly left of or above the
    // screen opens at its edge.
    r.x = std::max(toInt(s.winX), 0);
    r.y = std::max(toInt(s.winY), 0);
  }
  return r;
}

ResizePlan planResize(const ResizeInput& in) {
  int fw = 0, fh = 0;
  // The frame is the outer size minus the page's inner size; a frame outside 0..100 wide or 0..150
  // high counts as 0. For example, 1040 - 1000 gives fw 40.
  if (in.viewW > 0 && in.viewH > 0) {
    fw = in.w0 - in.viewW;
    fh = in.h0 - in.viewH;
    if (fw < 0 || fw > 100) fw = 0;
    if (fh < 0 || fh > 150) fh = 0;
  }
  ResizePlan p;
  int maxW = 1920, maxH = 1080;
  if (in.haveScreen && in.screenW > 0 && in.screenH > 0) {
    // Leaves 20 pixels of width and 60 of height free; the cap stays 1920 x 1080 on larger
    // screens.
    maxW = std::min(maxW, in.screenW - 20);
    maxH = std::min(maxH, in.screenH - 60);
    p.sw = in.screenW;
    p.sh = in.screenH;
  }
  // Toolbar plus frame, at least 520, at most maxW: toolbar 600 with fw 16 gives a minimum of 616.
  p.minW = std::min(in.toolbarW > 0 ? std::max(in.toolbarW + fw, 520) : 520, maxW);
  p.minH = std::min(in.contentH > 0 ? std::max(in.contentH + fh, 560) : 560, maxH);

  const int wantW = in.contentW > 0 ? in.contentW + fw : in.w0;
  const int wantH = in.contentH > 0 ? in.contentH + fh : in.h0;
  // Only the width may shrink; the height never drops below the current one.
  int w = in.shrink ? wantW : std::max(wantW, in.w0);
  int h = std::max(wantH, in.h0);
  auto clampTo = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
  w = clampTo(w, p.minW, maxW);
  h = clampTo(h, p.minH, maxH);
  // Without shrink, the maximum may not make the window smaller than it already is.
  if (!in.shrink) {
    w = std::max(w, in.w0);
    h = std::max(h, in.h0);
  }
  p.w = w;
  p.h = h;
  return p;
}

std::optional<Pos> keepOnScreen(int w, int h, int sw, int sh, Pos at) {
  if (sw <= 0 || sh <= 0) return std::nullopt;
  Pos to = at;
  // Moving up keeps a 50-pixel band free at the bottom: sh 1080, h 900 and y 200 give y 130.
  if (at.y + h > sh - 50) to.y = sh - h - 50;
  if (at.x + w > sw) to.x = sw - w;
  // Applied last, so a window larger than the screen lands at 0 rather than off the left or top.
  to.x = std::max(to.x, 0);
  to.y = std::max(to.y, 0);
  if (to == at) return std::nullopt;
  return to;
}

}  // namespace app
