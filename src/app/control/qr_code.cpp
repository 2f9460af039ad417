/*
 * Renders text as a QR-code PNG data URL. libqrencode encodes it at level M in byte mode, each
 * dark module is filled black on a white 512-pixel canvas, and the PNG is base64-encoded. Empty
 * text or any failure gives an empty string.
 */
#include "app/control/qr_code.h"

#include <qrencode.h>

#include <memory>
#include <span>

#include "base/base64.h"
#include "app/control/control_img_canvas.h"

namespace app {

namespace {

constexpr int kSize = 512;
constexpr int kQuiet = 4;  // the quiet zone readers need, in modules

}  // namespace

std::string qrDataURL(const std::string& text) {
  if (text.empty()) return "";
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!qr) return "";
  const int modules = qr->width + 2 * kQuiet;
  // The scale is a whole number of pixels and counts the quiet zone. Example: a 25-module code
  // plus 8 gives 33 modules, 512/33 = 15 px, and origin (512 - 375)/2 = 68 centres the code.
  const int scale = kSize / modules;
  const int origin = (kSize - scale * qr->width) / 2;
  Canvas c(kSize, kSize);
  c.fill(0, 0, kSize, kSize, {255, 255, 255});
  for (int y = 0; y < qr->width; ++y) {
    for (int x = 0; x < qr->width; ++x) {
      if (qr->data[y * qr->width + x] & 1) {
        c.fill(origin + x * scale, origin + y * scale, origin + (x + 1) * scale, origin + (y + 1) * scale, {0, 0, 0});
      }
    }
  }
  auto png = encodePNG(c);
  if (!png) return "";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(png->data());
  return "data:image/png;base64," + base::base64Encode(std::span(bytes, png->size()));
}

}  // namespace app
