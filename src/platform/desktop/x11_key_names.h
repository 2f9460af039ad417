// The keys a global hotkey may use: the browser's name of a physical key
// (the `code` of a key event) -> the XKB name of the same physical key, so a
// binding means the same key whatever the keyboard layout (KeyZ stays the key
// right of Shift on a German layout).
//
// Thread contract: any thread (a constant table).
#pragma once

#include <string_view>

namespace desktop {

// The XKB key name ("AC01" for "KeyA"), or empty when the key is not
// supported (F12, Enter, modifiers, ...).
std::string_view xkbKeyName(std::string_view browserCode);

}  // namespace desktop
