// What keep-awake needs from the desktop: a request that keeps the computer
// and the display awake, and its release. Implemented over D-Bus inhibitors
// (platform/desktop/dbus_inhibit.h) and, in tests, by fakes.
//
// Thread contract: called only from the keep-awake thread, one call at a
// time, Keep and Release alternating.
#pragma once

#include <string>

#include "base/result.h"

namespace app {

class AwakeRequests {
 public:
  virtual ~AwakeRequests() = default;
  // Answers which layers hold the request ("portal", "screensaver+logind");
  // an error when none does.
  virtual base::Result<std::string> Keep() = 0;
  virtual void Release() = 0;
};

}  // namespace app
