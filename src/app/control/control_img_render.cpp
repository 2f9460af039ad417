/*
 * Draws one strip onto a Canvas: a background by mute state, the name and fader value via
 * drawCentered, a horizontal meter and, for two shapes, a mute box. encodePNG then makes the
 * bytes. Text at a size with no face is simply left out.
 */
#include "app/control/control_img_render.h"

#include "app/control/control_text.h"

#include <fmt/format.h>

#include <cmath>

namespace app {
namespace {

constexpr Rgb kBackground{28, 28, 32};
constexpr Rgb kBackgroundMuted{150, 20, 20};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kValue{190, 190, 190};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGreen{40, 200, 70};
constexpr Rgb kYellow{240, 200, 40};
constexpr Rgb kRed{230, 40, 40};
constexpr Rgb kPeakHot{255, 60, 60};
constexpr Rgb kMuteBox{255, 70, 70};
constexpr Rgb kMuteOutline{110, 110, 118};
constexpr Rgb kMuteText{220, 220, 225};

std::string faderText(double faderDB) {
  // At −60 dB and below, the text shows minus infinity, matching the meter's floor in meterFrac.
  if (faderDB <= -60) return "-∞";
  return fmt::format("{:.1f} dB", faderDB);
}

// The mute box: red-pink with "MUTED" when muted, else an outline of the
// given thickness around the background with "MUTE".
void drawMuteBox(Canvas& c, int x0, int y0, int x1, int y1, int outline, bool muted, int textLine,
                 int points) {
  if (muted) {
    c.fill(x0, y0, x1, y1, kMuteBox);
    drawCentered(c, imgFace(points), "MUTED", textLine, kWhite);
    return;
  }
  c.fill(x0, y0, x1, y1, kMuteOutline);
  c.fill(x0 + outline, y0 + outline, x1 - outline, y1 - outline, kBackground);
  drawCentered(c, imgFace(points), "MUTE", textLine, kMuteText);
}

}  // namespace

double meterFrac(double dB) {
  if (!(dB > -60)) return 0;  // also not a number
  // E.g. −30 dB → 0.5; anything above 0 dB is capped at 1.
  return std::min((dB + 60) / 60, 1.0);
}

void drawMeterH(Canvas& c, int x0, int y0, int x1, int y1, double levelDB, double heldDB) {
  const int w = x1 - x0;
  // Truncated: a 180-pixel meter at −30 dB fills 90 columns.
  const int n = static_cast<int>(meterFrac(levelDB) * w);
  for (int i = 0; i < n; ++i) {
    // Each column's colour depends on its position across the full width, not on the level. Beyond
    // 70 % it is yellow and beyond 85 % red, so the bar's tip changes colour as it grows.
    const double pos = static_cast<double>(i) / w;
    c.fill(x0 + i, y0, x0 + i + 1, y1, pos > 0.85 ? kRed : pos > 0.7 ? kYellow : kGreen);
  }
  const int p = static_cast<int>(meterFrac(heldDB) * w);
  // The marker is 3 pixels wide, ending at p; it is shown only for p > 1 and turns hot above −1
  // dB.
  if (p > 1) c.fill(x0 + p - 2, y0, x0 + p + 1, y1, heldDB > -1 ? kPeakHot : kWhite);
}

void drawCentered(Canvas& c, const ImgFace* face, std::string_view text, int y, Rgb colour) {
  if (face == nullptr) return;
  const int maxW = c.width() - 8;
  std::u32string s = codePoints(text);
  int w = face->measure(s);
  // Characters are dropped from the end one at a time, remeasuring with "…" appended each time,
  // until the text fits.
  if (w > maxW && s.size() > 1) {
    std::u32string cut = s;
    for (;;) {
      cut.pop_back();
      s = cut + U"…";
      w = face->measure(s);
      if (w <= maxW) break;
      // The first character is then kept alone and drawn even if wider; blend ignores the pixels
      // that fall off the canvas.
      if (cut.size() == 1) {  // even one character and "…" are too wide
        s = cut;
        w = face->measure(s);
        break;
      }
    }
  }
  const int x = (c.width() - w) / 2;
  // Centres the ascent-to-descent box on y; e.g. ascent 28 and descent 7 give a baseline of y +
  // 10.
  const int baseline = y + (face->ascent() - face->descent()) / 2;
  face->draw(c, s, x, baseline, colour);
}

Canvas renderMeter(std::string_view shape, std::string_view name, double faderDB, bool muted,
                   double levelDB, double heldDB) {
  const bool strip = shape == "strip";
  Canvas c(strip ? 200 : 144, strip ? 100 : 144);
  c.fill(0, 0, c.width(), c.height(), muted ? kBackgroundMuted : kBackground);
  const std::string fader = faderText(faderDB);
  if (strip) {
    drawCentered(c, imgFace(30), name, 24, kWhite);
    drawCentered(c, imgFace(24), muted ? "MUTE" : fader, 56, kValue);
    c.fill(10, 78, 190, 92, kBlack);
    drawMeterH(c, 10, 78, 190, 92, levelDB, heldDB);
  } else if (shape == "mute") {
    drawCentered(c, imgFace(26), name, 30, kWhite);
    drawMuteBox(c, 14, 62, 130, 118, 3, muted, 90, 30);
  } else {
    drawCentered(c, imgFace(26), name, 22, kWhite);
    drawCentered(c, imgFace(22), fader, 52, kValue);
    c.fill(12, 72, 132, 90, kBlack);
    drawMeterH(c, 12, 72, 132, 90, levelDB, heldDB);
    drawMuteBox(c, 22, 102, 122, 134, 2, muted, 118, 22);
  }
  return c;
}

base::Result<std::string> renderMeterPNG(std::string_view shape, std::string_view name, double faderDB,
                                         bool muted, double levelDB, double heldDB) {
  return encodePNG(renderMeter(shape, name, faderDB, muted, levelDB, heldDB));
}

}  // namespace app
