// Decodes PNG bytes with libpng into 8-bit RGBA, for checking meter images.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool ok = false;

  struct Px {
    int r, g, b, a;
    bool operator==(const Px&) const = default;
  };
  // Rows are packed width * 4 bytes apart with no padding, matching the stride 0 read below; x and
  // y must lie inside the picture.
  Px at(int x, int y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

inline Picture decodePNG(const std::string& bytes) {
  Picture pic;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  // When libpng rejects the header, the Picture comes back with ok false and zero size.
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return pic;
  img.format = PNG_FORMAT_RGBA;
  pic.width = static_cast<int>(img.width);
  pic.height = static_cast<int>(img.height);
  // Setting RGBA before this makes PNG_IMAGE_SIZE count 4 bytes per pixel.
  pic.rgba.resize(PNG_IMAGE_SIZE(img));
  pic.ok = png_image_finish_read(&img, nullptr, pic.rgba.data(), 0, nullptr) != 0;
  return pic;
}

}  // namespace testsupport
