// The window-geometry rules, as pure functions over numbers: the size and
// position restored from "settings.json", the fit of the window to the
// mixer's content (ResizeWindow) and keeping the window on screen. The
// application object reads the window through the shell, asks these
// functions, and applies the answer.
//
// Thread contract: pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/settings/audio_settings.h"

namespace app {

inline constexpr int kMinRestoreH = 560;
inline constexpr int kMaxRestoreH = 1600;

// What restoring "settings.json" does to the window.
struct RestoredWindow {
  int w = 0, h = 0;  // size; the height clamped to 560..1600, the width not
  bool pos = false;  // move to (x, y); otherwise centre
  int x = 0, y = 0;  // never negative
};

// nullopt when the file holds no size (winW or winH not above 0).
std::optional<RestoredWindow> restoredWindow(const AudioSettings& s);

struct ResizeInput {
  int contentW = 0, contentH = 0;  // what the strips need
  int viewW = 0, viewH = 0;        // the page's inner size
  bool shrink = false;             // strips were just removed
  int toolbarW = 0;                // the toolbar's natural width
  int w0 = 0, h0 = 0;              // the window's current outer size
  bool haveScreen = false;         // the window's screen is known
  int screenW = 0, screenH = 0;    // its size
};

struct ResizePlan {
  int minW = 0, minH = 0;  // the window's new minimum size
  int w = 0, h = 0;        // its size (set only when it differs from w0 x h0)
  int sw = 0, sh = 0;      // screen size for keepOnScreen (0: unknown)
};

ResizePlan planResize(const ResizeInput& in);

struct Pos {
  int x = 0, y = 0;
  bool operator==(const Pos&) const = default;
};

// Where a window of w x h at `at` must move so that it lies on a sw x sh
// screen with its lower edge at least 50 pixels above the bottom; nullopt
// when it stays (or the screen is unknown).
std::optional<Pos> keepOnScreen(int w, int h, int sw, int sh, Pos at);

}  // namespace app
