// What the global hotkeys need from the desktop: registering one key
// combination so that its presses and releases reach us in every application.
// Implemented over X11 key grabs (platform/desktop/x11_hotkeys.h) and, in
// tests, by fakes.
//
// Thread contract: Register and the unregister operation it answers may be
// called from any thread and wait until the desktop has carried them out.
// onPress and onRelease run on the system's own hotkey thread; they must not
// block and must not take the hotkey lock (Register is called under it).
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace app {

// A parsed key combination: modifier flags and the browser's name of the
// physical key ("KeyM", "ArrowUp").
struct KeyCombo {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  std::string code;
  bool operator==(const KeyCombo&) const = default;
};

class HotkeySystem {
 public:
  using Unregister = std::function<void()>;

  virtual ~HotkeySystem() = default;

  // Registers the combination. A press is reported once per physical press
  // (the key's own auto-repeat is not); a release when the main key is let go.
  // Errors: "unsupported" (no such key here), "taken" (another program holds
  // the combination), "error N" (any other refusal, N its number).
  virtual base::Result<Unregister> Register(const KeyCombo& combo, std::function<void()> onPress,
                                            std::function<void()> onRelease) = 0;

  // Empty when registered combinations work everywhere; otherwise the
  // status text the page sees instead of "ok" ("wayland": they fire only
  // while a window of an X11 program has the focus).
  virtual std::string limitation() const { return {}; }
};

}  // namespace app
