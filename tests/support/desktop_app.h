// The application as the program entry wires it: with the desktop's X11
// hotkeys and D-Bus keep-awake requests, built before it and gone after it.
#pragma once

#include "app/app.h"
#include "platform/desktop/dbus_inhibit.h"
#include "platform/desktop/x11_hotkeys.h"

namespace app {

namespace detail {

// A base of DesktopApp rather than a member, so that it is built before the
// application and destroyed after it.
struct DesktopServices {
  desktop::X11Hotkeys hotkeys;
  desktop::DbusInhibitor inhibitor;
};

}  // namespace detail

class DesktopApp : private detail::DesktopServices, public App {
 public:
  explicit DesktopApp(base::Clock& clock = base::systemClock()) : App(hotkeys, inhibitor, clock) {}
};

}  // namespace app
