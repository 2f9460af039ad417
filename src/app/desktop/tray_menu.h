// The tray as the application object sees it: relabelling its menu and
// removing it at shut-down. Implemented by the desktop's tray
// (platform/desktop/sni_tray.h).
//
// Thread contract: any thread; the tray carries changes out on the main
// thread without making the caller wait.
#pragma once

#include "app/desktop/tray_texts.h"

namespace app {

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  virtual void SetTexts(const TrayText& texts) = 0;
  // Takes the icon off the desktop; later calls do nothing.
  virtual void Remove() = 0;
};

}  // namespace app
