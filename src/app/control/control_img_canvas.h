// An 8-bit RGBA picture for the meter images: opaque rectangle fills, glyph
// coverage blended over it, and PNG encoding.
//
// Thread contract: a Canvas belongs to the one request that draws it.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

class Canvas {
 public:
  Canvas(int width, int height);

  int width() const { return w_; }
  int height() const { return h_; }

  // Fills (x0, y0)–(x1, y1), right and bottom exclusive, clipped to the picture.
  void fill(int x0, int y0, int x1, int y1, Rgb c);
  // Lays colour c over one pixel with coverage 0..255; outside pixels are ignored.
  void blend(int x, int y, Rgb c, std::uint8_t coverage);
  Rgb at(int x, int y) const;

  // Rows top to bottom, 4 bytes per pixel, alpha always 255.
  const std::vector<std::uint8_t>& pixels() const { return px_; }

 private:
  int w_, h_;
  std::vector<std::uint8_t> px_;
};

// A standard PNG of 8-bit RGBA pixels with default compression.
base::Result<std::string> encodePNG(const Canvas& c);

}  // namespace app
