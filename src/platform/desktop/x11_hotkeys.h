// Global hotkeys on X11: passive key grabs on the root window, made and
// released on a hotkey thread of its own with its own XCB connection.
//
// A combination is grabbed once for each state of Lock and NumLock (so it
// fires with Caps Lock or Num Lock on); each grab is checked, and when one is
// refused the others are released again: BadAccess (another client holds it)
// answers "taken". Keys are named by the browser's physical key codes and
// found through their XKB names, so a binding follows the physical key on
// any layout. The server's auto-repeat is made detectable: while a key is
// held its repeated presses are dropped here, and the release is the key's
// KeyRelease.
//
// Under a Wayland session the grabs reach us only while a window of an X11
// program has the focus; limitation() answers "wayland" then.
//
// Thread contract: Register and the unregister operations from any thread;
// each waits while the hotkey thread carries it out. The thread starts with
// the first registration and runs until destruction (the program's end).
// Handlers run on the hotkey thread, outside every lock of this class.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/desktop/hotkey_system.h"

namespace desktop {

class X11Hotkeys final : public app::HotkeySystem {
 public:
  X11Hotkeys();
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  base::Result<Unregister> Register(const app::KeyCombo& combo, std::function<void()> onPress,
                                    std::function<void()> onRelease) override;
  std::string limitation() const override;

 private:
  struct Thread;  // the hotkey thread with its connection

  // Starts the thread once; the connection's failure, if any, stays.
  Thread* thread();

  std::mutex startMu_;
  std::unique_ptr<Thread> thread_;
};

}  // namespace desktop
