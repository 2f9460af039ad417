// The meter images' faces: the bold sans-serif font built into the program,
// parsed once on first use, at fixed point sizes (72 DPI, full hinting).
//
// Thread contract: any thread. imgFace() loads the font exactly once, also
// when several requests arrive together; a face serialises its own use, so
// requests may measure and draw with the same face at the same time.
#pragma once

#include "app/control/control_img_canvas.h"

#include <string_view>

namespace app {

class ImgFace {
 public:
  virtual ~ImgFace() = default;
  // Whole pixels, rounded up; descent counts downwards from the baseline.
  virtual int ascent() const = 0;
  virtual int descent() const = 0;
  // Advance width of the text including kerning, rounded up to whole pixels.
  virtual int measure(std::u32string_view text) const = 0;
  // Draws the text with its baseline starting at (x, baseline).
  virtual void draw(Canvas& c, std::u32string_view text, int x, int baseline, Rgb colour) const = 0;
};

// The face at 22, 24, 26 or 30 pt; nullptr for other sizes or when the
// built-in font cannot be parsed (images then carry no text).
const ImgFace* imgFace(int points);

}  // namespace app
