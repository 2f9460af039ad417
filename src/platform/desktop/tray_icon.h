// The tray icon's picture, drawn in code at the sizes panels ask for: three
// fader slots with their knobs on the page's dark background.
//
// Thread contract: any thread (pure function).
#pragma once

#include <cstdint>
#include <vector>

namespace desktop {

// size x size pixels, ARGB32 in network byte order (the StatusNotifierItem
// pixmap format), rows top to bottom.
std::vector<std::uint8_t> trayIconPixels(int size);

}  // namespace desktop
