/*
 * Draws the icon into a zeroed, fully transparent buffer: a rounded dark square, then three
 * vertical slots, each with a lighter knob at its own height. put writes one pixel as A, R, G, B
 * bytes and ignores coordinates outside the square.
 */
#include "platform/desktop/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace desktop {

namespace {

struct Argb {
  std::uint8_t a, r, g, b;
};

constexpr Argb kBack{255, 31, 31, 33};
constexpr Argb kSlot{255, 90, 90, 96};
constexpr Argb kKnob{255, 79, 195, 247};

}  // namespace

std::vector<std::uint8_t> trayIconPixels(int size) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size * size * 4), 0);
  auto put = [&](int x, int y, Argb c) {
    if (x < 0 || y < 0 || x >= size || y >= size) return;
    auto* p = &px[static_cast<std::size_t>((y * size + x) * 4)];
    p[0] = c.a;
    p[1] = c.r;
    p[2] = c.g;
    p[3] = c.b;
  };
  // Rounded background square.
  const double radius = size / 5.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Each pixel centre is clamped to the inner square inset by radius, and the pixel is filled
      // when it lies within radius of that point. This rounds only the corners; for size 16 the
      // radius is 3.2.
      const double cx = std::clamp(x + 0.5, radius, size - radius);
      const double cy = std::clamp(y + 0.5, radius, size - radius);
      if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius) put(x, y, kBack);
    }
  }
  // Three faders at different heights.
  const double knobAt[3] = {0.35, 0.65, 0.5};
  const int margin = std::max(2, size / 6);
  const int knobH = std::max(2, size / 8);
  for (int i = 0; i < 3; ++i) {
    const int x = size * (i + 1) / 4;
    const int w = std::max(1, size / 16);
    for (int y = margin; y < size - margin; ++y)
      for (int dx = 0; dx < w; ++dx) put(x - w / 2 + dx, y, kSlot);
    // Knob top: for size 32, margin is 5 and knobH is 4, so the first knob starts at 5 + int(0.35
    // * 18) = 11.
    const int ky = margin + static_cast<int>(knobAt[i] * (size - 2 * margin - knobH));
    const int kw = std::max(3, size / 6);
    for (int y = ky; y < ky + knobH; ++y)
      for (int dx = 0; dx < kw; ++dx) put(x - kw / 2 + dx, y, kKnob);
  }
  return px;
}

}  // namespace desktop
