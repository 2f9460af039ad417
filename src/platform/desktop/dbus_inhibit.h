// Keeps the computer and the display awake over D-Bus: the desktop portal's
// Inhibit (suspend and idle) when the portal answers; otherwise the session's
// org.freedesktop.ScreenSaver inhibit for the display plus a logind "idle"
// inhibitor on the system bus. logind's "sleep" is never taken: the user's
// own suspend request still works.
//
// Each connection is private to this object and stays open while the
// request holds (the services drop inhibitors of a closed connection).
//
// Thread contract: the keep-awake thread only (app/desktop/awake_requests.h).
#pragma once

#include <gio/gio.h>

#include <string>

#include "app/desktop/awake_requests.h"

namespace desktop {

class DbusInhibitor final : public app::AwakeRequests {
 public:
  DbusInhibitor() = default;
  ~DbusInhibitor() override;
  DbusInhibitor(const DbusInhibitor&) = delete;
  DbusInhibitor& operator=(const DbusInhibitor&) = delete;

  // "portal", or the fallback layers that hold ("screensaver+logind",
  // "screensaver", "logind"). Error: "keep-awake: " and the last refusal.
  base::Result<std::string> Keep() override;
  void Release() override;

 private:
  GDBusConnection* session_ = nullptr;
  GDBusConnection* system_ = nullptr;
  std::string portalRequest_;  // the portal's request handle
  guint32 cookie_ = 0;         // the screen saver's cookie
  bool haveCookie_ = false;
  int logindFd_ = -1;
};

}  // namespace desktop
