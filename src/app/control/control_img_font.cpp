/*
 * Loads the built-in font once per point size with FreeType and wraps each face in FtFace. FtFace
 * rasterises glyphs on demand into a per-face cache and lays them out with kerning, both to
 * measure text and to draw it. measure and draw hold the face's mutex because the cache and
 * FreeType's glyph slot are shared. imgFace finds the size in kPoints and returns that slot's
 * face.
 */
#include "app/control/control_img_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// The font's bytes, built in by sorv_embed.
extern "C" const unsigned char sorv_font_bold[];
extern "C" const unsigned long sorv_font_bold_size;

namespace app {
namespace {

constexpr std::array<int, 4> kPoints = {22, 24, 26, 30};

struct Glyph {
  FT_UInt index = 0;
  FT_Pos advance = 0;  // 26.6, hinted
  int left = 0, top = 0, width = 0, rows = 0;
  std::vector<std::uint8_t> coverage;
};

class FtFace final : public ImgFace {
 public:
  explicit FtFace(FT_Face f) : face_(f) {
    // FreeType metrics are 26.6 fixed point; adding 63 and shifting by 6 rounds up to whole
    // pixels, e.g. 1345 → 22. The descender is negative, hence the sign.
    ascent_ = static_cast<int>((f->size->metrics.ascender + 63) >> 6);
    descent_ = static_cast<int>((-f->size->metrics.descender + 63) >> 6);
  }
  ~FtFace() override { FT_Done_Face(face_); }

  int ascent() const override { return ascent_; }
  int descent() const override { return descent_; }

  int measure(std::u32string_view text) const override {
    std::lock_guard lock(mu_);
    FT_Pos w = 0;
    walk(text, [&](const Glyph& g, FT_Pos pen) { w = pen + g.advance; });
    // w is the pen after the last glyph's advance, so this is the advance width, not the ink
    // extent.
    return static_cast<int>((w + 63) >> 6);
  }

  void draw(Canvas& c, std::u32string_view text, int x, int baseline, Rgb colour) const override {
    std::lock_guard lock(mu_);
    walk(text, [&](const Glyph& g, FT_Pos pen) {
      // bitmap_left counts from the pen and bitmap_top upward from the baseline, so the top row
      // lands at baseline minus top.
      const int gx = x + static_cast<int>(pen >> 6) + g.left;
      const int gy = baseline - g.top;
      for (int r = 0; r < g.rows; ++r)
        for (int col = 0; col < g.width; ++col)
          c.blend(gx + col, gy + r, colour, g.coverage[static_cast<std::size_t>(r) * g.width + col]);
    });
  }

 private:
  // Calls f(glyph, pen position in 26.6) for each character, kerning applied.
  template <class F>
  void walk(std::u32string_view text, F&& f) const {
    FT_Pos pen = 0;
    FT_UInt prev = 0;
    for (char32_t ch : text) {
      const Glyph& g = glyph(ch);
      if (prev != 0 && g.index != 0 && FT_HAS_KERNING(face_)) {
        FT_Vector k{};
        if (FT_Get_Kerning(face_, prev, g.index, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
      }
      f(g, pen);
      pen += g.advance;
      prev = g.index;
    }
  }

  // Rasterised once per character; caller holds mu_.
  const Glyph& glyph(char32_t ch) const {
    auto it = cache_.find(ch);
    if (it != cache_.end()) return it->second;
    Glyph g;
    // If loading or rendering fails, the entry keeps zero advance and no pixels. It is still
    // cached, so the attempt is not repeated for that character.
    g.index = FT_Get_Char_Index(face_, ch);
    if (FT_Load_Glyph(face_, g.index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0 &&
        FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_GlyphSlot s = face_->glyph;
      g.advance = s->advance.x;
      g.left = s->bitmap_left;
      g.top = s->bitmap_top;
      g.width = static_cast<int>(s->bitmap.width);
      g.rows = static_cast<int>(s->bitmap.rows);
      g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
      // Copied row by row using the bitmap's pitch, and copied at all because the next load
      // overwrites the slot.
      for (int r = 0; r < g.rows; ++r)
        for (int col = 0; col < g.width; ++col)
          g.coverage[static_cast<std::size_t>(r) * g.width + col] = s->bitmap.buffer[r * s->bitmap.pitch + col];
    }
    // References into unordered_map survive later insertions, so walk may keep g while further
    // glyphs are added.
    return cache_.emplace(ch, std::move(g)).first->second;
  }

  FT_Face face_;
  int ascent_ = 0, descent_ = 0;
  mutable std::mutex mu_;
  mutable std::unordered_map<char32_t, Glyph> cache_;
};

struct Fonts {
  FT_Library lib = nullptr;
  std::array<std::unique_ptr<FtFace>, kPoints.size()> faces;

  // loadImgFonts: a missing face leaves its slot empty.
  Fonts() {
    if (FT_Init_FreeType(&lib) != 0) return;
    for (std::size_t i = 0; i < kPoints.size(); ++i) {
      FT_Face f = nullptr;
      // Each size gets its own face from the same bytes, because a face holds one active size.
      if (FT_New_Memory_Face(lib, sorv_font_bold, static_cast<FT_Long>(sorv_font_bold_size), 0, &f) != 0)
        continue;
      if (FT_Set_Char_Size(f, 0, kPoints[i] * 64, 72, 72) != 0) {
        FT_Done_Face(f);
        continue;
      }
      faces[i] = std::make_unique<FtFace>(f);
    }
  }
  // Kept for the life of the program: requests may still run at exit.
  Fonts(const Fonts&) = delete;
};

}  // namespace

const ImgFace* imgFace(int points) {
  static const Fonts* fonts = new Fonts();  // thread-safe one-time load
  for (std::size_t i = 0; i < kPoints.size(); ++i)
    if (kPoints[i] == points) return fonts->faces[i].get();
  return nullptr;
}

}  // namespace app
