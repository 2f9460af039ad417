// What the tray does: bring the window back, open the mixer, quit; and the
// mini mixer, which the tray's menu does not offer here. Where no panel
// shows the tray, a later start of the program asks the running one for the
// same things (single_instance.h).
//
// Threads: each action runs on the main thread.
#pragma once

#include <functional>

namespace desktop {

struct TrayActions {
  std::function<void()> activate;  // left click on the icon; a plain later start
  std::function<void()> open;      // the open item; "Open Mixer" of the desktop entry
  std::function<void()> quit;      // the quit item; "Quit" of the desktop entry
  std::function<void()> mini;      // "Mini Mixer" of the desktop entry
};

}  // namespace desktop
