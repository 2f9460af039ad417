// Fitting the main window to the mixer's content, and the watcher that saves
// the window's position when the user moves it.
#include <algorithm>
#include <chrono>
#include <optional>

#include "app/app.h"
#include "app/desktop/shell.h"
#include "app/desktop/window_geometry.h"

namespace app {

namespace {

constexpr auto kWatchPeriod = std::chrono::seconds(3);

int toInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, -1000000, 1000000));
}

// The screen the window's top-left corner is on, else the primary one.
const Screen* screenOf(const std::vector<Screen>& screens, WindowPos at) {
  const Screen* primary = nullptr;
  for (const auto& s : screens) {
    if (s.w <= 0 || s.h <= 0) continue;
    if (at.x >= s.x && at.x < s.x + s.w && at.y >= s.y && at.y < s.y + s.h) return &s;
    if (s.primary) primary = &s;
  }
  return primary;
}

}  // namespace

void App::ResizeWindow(std::int64_t contentW, std::int64_t contentH, std::int64_t viewW,
                       std::int64_t viewH, bool shrink, std::int64_t toolbarW) {
  Shell* sh = shell_.load();
  if (!sh || mini_.load() || sh->MaximisedOrFullScreen()) return;
  const WindowSize w0 = sh->Size();
  ResizeInput in{toInt(contentW), toInt(contentH), toInt(viewW), toInt(viewH), shrink, toInt(toolbarW),
                 w0.w, w0.h};
  const WindowPos at = sh->Position();
  const auto screens = sh->Screens();
  if (const Screen* s = screenOf(screens, at)) {
    in.haveScreen = true;
    in.screenW = s->w;
    in.screenH = s->h;
  }
  const ResizePlan p = planResize(in);
  sh->SetMinSize({p.minW, p.minH});
  if (p.w != w0.w || p.h != w0.h) sh->SetSize({p.w, p.h});
  if (auto to = keepOnScreen(p.w, p.h, p.sw, p.sh, {at.x, at.y})) sh->SetPosition({to->x, to->y});
}

void App::watchWindowPos(std::stop_token stop) {
  std::optional<WindowPos> last;  // the first reading only sets it
  while (clock_.sleepFor(kWatchPeriod, stop)) {
    Shell* sh = shell_.load();
    if (!sh || mini_.load()) continue;
    const WindowPos now = sh->Position();
    if (last && now != *last) PersistWindowSize();
    last = now;
  }
}

}  // namespace app
