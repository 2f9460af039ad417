// Meter images: one channel or bus drawn as a button face (name, fader value,
// level meter with peak hold, mute state) and encoded as PNG.
//
// Thread contract: any thread, several at once; nothing here keeps state
// besides the faces of control_img_font.h.
#pragma once

#include "app/control/control_img_canvas.h"
#include "app/control/control_img_font.h"

#include <string>
#include <string_view>

namespace app {

// Shapes: "strip" (200 × 100), "mute" (144 × 144); any other text is the
// button (144 × 144).
base::Result<std::string> renderMeterPNG(std::string_view shape, std::string_view name, double faderDB,
                                         bool muted, double levelDB, double heldDB);

// The picture renderMeterPNG encodes.
Canvas renderMeter(std::string_view shape, std::string_view name, double faderDB, bool muted,
                   double levelDB, double heldDB);

// Fraction 0..1 of the meter width: −60 dB (or less, or not a number) is 0, 0 dB is 1.
double meterFrac(double dB);

// Meter bar and peak marker inside (x0, y0)–(x1, y1).
void drawMeterH(Canvas& c, int x0, int y0, int x1, int y1, double levelDB, double heldDB);

// Text centred on the picture's width and around line y; shortened with "…"
// to fit the width less 8 pixels. Nothing is drawn without a face.
void drawCentered(Canvas& c, const ImgFace* face, std::string_view text, int y, Rgb colour);

}  // namespace app
