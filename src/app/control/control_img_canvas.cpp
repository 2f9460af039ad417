#include "app/control/control_img_canvas.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace app {

Canvas::Canvas(int width, int height)
    : w_(width), h_(height), px_(static_cast<std::size_t>(width) * height * 4, 255) {}

void Canvas::fill(int x0, int y0, int x1, int y1, Rgb c) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, w_);
  y1 = std::min(y1, h_);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* p = &px_[(static_cast<std::size_t>(y) * w_ + x0) * 4];
    for (int x = x0; x < x1; ++x, p += 4) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

void Canvas::blend(int x, int y, Rgb c, std::uint8_t a) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_ || a == 0) return;
  std::uint8_t* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
  const unsigned ia = 255u - a;
  p[0] = static_cast<std::uint8_t>((c.r * a + p[0] * ia + 127) / 255);
  p[1] = static_cast<std::uint8_t>((c.g * a + p[1] * ia + 127) / 255);
  p[2] = static_cast<std::uint8_t>((c.b * a + p[2] * ia + 127) / 255);
}

Rgb Canvas::at(int x, int y) const {
  const std::uint8_t* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
  return {p[0], p[1], p[2]};
}

namespace {

// libpng and zlib allocate some 300 kB per image and free it again; through
// malloc the heap top is trimmed and regrown on every image, which costs more
// than the drawing. Each encoding thread reuses one scratch area instead;
// what does not fit falls back to malloc.
class Scratch {
 public:
  void reset() { used_ = 0; }
  void* take(png_alloc_size_t n) {
    n = (n + 15) & ~static_cast<png_alloc_size_t>(15);
    if (n > buf_.size() - used_) return std::malloc(n);
    void* p = buf_.data() + used_;
    used_ += n;
    return p;
  }
  void give(void* p) {
    const auto* b = static_cast<const std::byte*>(p);
    if (b < buf_.data() || b >= buf_.data() + buf_.size()) std::free(p);
  }

 private:
  std::vector<std::byte> buf_ = std::vector<std::byte>(1 << 19);
  std::size_t used_ = 0;
};

thread_local Scratch scratch;

png_voidp scratchTake(png_structp, png_alloc_size_t n) { return scratch.take(n); }
void scratchGive(png_structp, png_voidp p) { scratch.give(p); }
void appendBytes(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void noFlush(png_structp) {}
void noWarning(png_structp, png_const_charp) {}
void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace

base::Result<std::string> encodePNG(const Canvas& c) {
  std::string out;
  out.reserve(8192);
  std::vector<png_const_bytep> rows(static_cast<std::size_t>(c.height()));
  for (int y = 0; y < c.height(); ++y) rows[y] = &c.pixels()[static_cast<std::size_t>(y) * c.width() * 4];
  scratch.reset();
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, noWarning,
                                              nullptr, scratchTake, scratchGive);
  if (png == nullptr) return base::Error{"png: out of memory"};
  png_infop info = png_create_info_struct(png);
  // Only C calls between here and the end: an error jumps back to this point.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return base::Error{"png: encoding failed"};
  }
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(c.width()), static_cast<png_uint_32>(c.height()), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // One fixed filter and zlib's own default strategy: on these flat button
  // faces choosing the filter per row (and libpng's strategy for it) takes
  // twice the time and gives no smaller file.
  png_set_filter(png, 0, PNG_FILTER_UP);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace app
