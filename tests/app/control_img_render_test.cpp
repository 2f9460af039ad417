#include "app/control/control_img_render.h"
#include "app/control/control_text.h"

#include "png_decode.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using testsupport::Picture;
using Px = Picture::Px;

constexpr Px kBg{28, 28, 32, 255}, kBgMuted{150, 20, 20, 255}, kBlack{0, 0, 0, 255};
constexpr Px kGreen{40, 200, 70, 255}, kYellow{240, 200, 40, 255}, kRed{230, 40, 40, 255};
constexpr Px kWhite{255, 255, 255, 255}, kPeakHot{255, 60, 60, 255};
constexpr Px kMuteBox{255, 70, 70, 255}, kOutline{110, 110, 118, 255};

Picture render(std::string_view shape, std::string_view name, double fader, bool muted, double level,
               double held) {
  auto png = app::renderMeterPNG(shape, name, fader, muted, level, held);
  EXPECT_TRUE(png);
  Picture p = testsupport::decodePNG(png ? *png : std::string());
  EXPECT_TRUE(p.ok);
  return p;
}

// Bounding box of pixels that are neither `bg` nor black inside a band of rows.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};
Box inkBox(const Picture& p, int top, int bottom, Px bg, int left = 0, int right = -1) {
  Box b;
  if (right < 0) right = p.width;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (!(p.at(x, y) == bg)) {
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x + 1);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y + 1);
      }
  return b;
}

// Pure white or near-white pixels: the ink of white text.
bool hasColour(const Picture& p, const Box& b, Px c) {
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x)
      if (p.at(x, y) == c) return true;
  return false;
}

TEST(MeterImage, ShapesHaveTheirSizesAndBackgrounds) {
  const struct {
    const char* shape;
    bool muted;
    int w, h;
    Px bg;
  } cases[] = {
      {"", false, 144, 144, kBg},        {"button", true, 144, 144, kBgMuted},
      {"strip", false, 200, 100, kBg},   {"strip", true, 200, 100, kBgMuted},
      {"mute", false, 144, 144, kBg},    {"mute", true, 144, 144, kBgMuted},
  };
  for (const auto& c : cases) {
    Picture p = render(c.shape, "X", 0, c.muted, -120, -120);
    EXPECT_EQ(p.width, c.w) << c.shape;
    EXPECT_EQ(p.height, c.h) << c.shape;
    EXPECT_EQ(p.at(0, 0), c.bg) << c.shape;
    EXPECT_EQ(p.at(c.w - 1, c.h - 1), c.bg) << c.shape;
  }
}

// The meter: one column per pixel, coloured by its position, then the
// peak marker; checked along the middle row of the meter rectangle.
TEST(MeterImage, BarLengthsColoursAndPeakMarker) {
  const struct {
    const char* shape;
    int x0, y0, x1, y1;
  } shapes[] = {{"", 12, 72, 132, 90}, {"strip", 10, 78, 190, 92}};
  const struct {
    double level, held;
  } levels[] = {{-120, -120}, {-30, -30}, {-12, -6}, {-5, -0.5}, {0, 0}, {-59, -59.5}, {NAN, NAN}};
  for (const auto& s : shapes) {
    const int w = s.x1 - s.x0;
    for (const auto& l : levels) {
      Picture p = render(s.shape, "", 0, false, l.level, l.held);
      const int n = static_cast<int>(app::meterFrac(l.level) * w);
      const int peak = static_cast<int>(app::meterFrac(l.held) * w);
      for (int y : {s.y0, (s.y0 + s.y1) / 2, s.y1 - 1}) {
        for (int i = 0; i < w; ++i) {
          Px want = kBlack;
          if (i < n) {
            const double pos = double(i) / w;
            want = pos > 0.85 ? kRed : pos > 0.7 ? kYellow : kGreen;
          }
          if (peak > 1 && i >= peak - 2 && i <= peak) want = l.held > -1 ? kPeakHot : kWhite;
          ASSERT_EQ(p.at(s.x0 + i, y), want) << s.shape << " level " << l.level << " column " << i;
        }
        // Outside the rectangle the meter leaves the background alone,
        // except a marker at full scale which reaches one column past it.
        EXPECT_EQ(p.at(s.x0 - 1, y), kBg);
        if (peak < w) {
          EXPECT_EQ(p.at(s.x1, y), kBg);
        }
      }
      EXPECT_EQ(p.at(s.x0, s.y0 - 1), kBg);
      EXPECT_EQ(p.at(s.x0, s.y1), kBg);
    }
  }
}

TEST(MeterImage, MeterScale) {
  EXPECT_EQ(app::meterFrac(-60), 0);
  EXPECT_EQ(app::meterFrac(-80), 0);
  EXPECT_EQ(app::meterFrac(NAN), 0);
  EXPECT_EQ(app::meterFrac(-30), 0.5);
  EXPECT_EQ(app::meterFrac(0), 1);
  EXPECT_EQ(app::meterFrac(6), 1);
}

// Texts sit centred on their lines: the ink of each text band is centred
// horizontally and vertically around the specified line (a pixel or two of
// glyph shape aside) and carries the specified colour.
TEST(MeterImage, TextsAreCentredOnTheirLines) {
  const Px value{190, 190, 190, 255}, muteText{220, 220, 225, 255};
  const struct {
    const char* shape;
    bool muted;
    int line, top, bottom;  // the text's line and the band of rows that holds it
    int left, right;        // columns of the band (inside a mute box)
    Px colour, bg;
  } cases[] = {
      {"", false, 22, 4, 40, 0, 144, kWhite, kBg},
      {"", false, 52, 40, 68, 0, 144, value, kBg},
      {"", false, 118, 104, 132, 24, 120, muteText, kBg},
      {"", true, 118, 102, 134, 22, 122, kWhite, kMuteBox},
      {"strip", false, 24, 2, 42, 0, 200, kWhite, kBg},
      {"strip", false, 56, 42, 74, 0, 200, value, kBg},
      {"strip", true, 56, 42, 74, 0, 200, value, kBgMuted},
      {"mute", false, 30, 8, 52, 0, 144, kWhite, kBg},
      {"mute", false, 90, 65, 115, 17, 127, muteText, kBg},
      {"mute", true, 90, 62, 118, 14, 130, kWhite, kMuteBox},
  };
  for (const auto& c : cases) {
    Picture p = render(c.shape, "Spotify", -3.25, c.muted, -120, -120);
    Box b = inkBox(p, c.top, c.bottom, c.bg, c.left, c.right);
    ASSERT_FALSE(b.empty()) << c.shape << " line " << c.line;
    EXPECT_NEAR((b.x0 + b.x1) / 2.0, p.width / 2.0, 2.0) << c.shape << " line " << c.line;
    EXPECT_NEAR((b.y0 + b.y1) / 2.0, c.line, 4.0) << c.shape << " line " << c.line;
    EXPECT_TRUE(hasColour(p, b, c.colour)) << c.shape << " line " << c.line;
  }
}

TEST(MeterImage, MuteBoxes) {
  Picture b = render("", "", 0, false, -120, -120);
  // 2-pixel outline, background inside.
  EXPECT_EQ(b.at(22, 102), kOutline);
  EXPECT_EQ(b.at(23, 103), kOutline);
  EXPECT_EQ(b.at(24, 104), kBg);
  EXPECT_EQ(b.at(121, 133), kOutline);
  EXPECT_EQ(b.at(122, 134), kBg);
  Picture m = render("mute", "", 0, false, -120, -120);
  EXPECT_EQ(m.at(14, 62), kOutline);
  EXPECT_EQ(m.at(16, 64), kOutline);
  EXPECT_EQ(m.at(17, 65), kBg);
  EXPECT_EQ(m.at(129, 117), kOutline);
  EXPECT_EQ(m.at(130, 118), kBg);
  Picture mm = render("mute", "", 0, true, -120, -120);
  EXPECT_EQ(mm.at(14, 62), kMuteBox);
  EXPECT_EQ(mm.at(17, 65), kMuteBox);
  EXPECT_EQ(mm.at(13, 62), kBgMuted);
  Picture bm = render("", "", 0, true, -120, -120);
  EXPECT_EQ(bm.at(22, 102), kMuteBox);
  EXPECT_EQ(bm.at(121, 133), kMuteBox);
}

// Same picture means same text: equivalence classes of the value text.
TEST(MeterImage, ValueTextFollowsTheFader) {
  auto pix = [](const char* shape, double fader, bool muted) {
    return render(shape, "A", fader, muted, -120, -120).rgba;
  };
  EXPECT_TRUE(pix("", -60, false) == pix("", -90, false));      // both "-∞"
  EXPECT_TRUE(pix("", -60, false) != pix("", -59.9, false));
  EXPECT_TRUE(pix("", -3.25, false) == pix("", -3.2, false));   // halfway rounds to even
  EXPECT_TRUE(pix("", -3.25, false) != pix("", -3.3, false));
  EXPECT_TRUE(pix("", -3.35, false) == pix("", -3.4, false));   // stored a little beyond the half
  EXPECT_TRUE(pix("", 2.25, false) == pix("", 2.2, false));
  EXPECT_TRUE(pix("", 0, false) != pix("", 1, false));
  // The strip shows "MUTE" instead of the value when muted; the button keeps the value.
  EXPECT_TRUE(pix("strip", -10, true) == pix("strip", 3, true));
  EXPECT_TRUE(pix("", -10, true) != pix("", 3, true));
  // The mute shape shows no value at all.
  EXPECT_TRUE(pix("mute", -10, false) == pix("mute", 3, false));
}

// A name too wide for the picture loses its last characters to "…": the
// picture is that of the longest shortened name that fits the width less
// 8 pixels, and its ink stays inside the 4-pixel margins.
TEST(MeterImage, LongNamesAreShortenedWithEllipsis) {
  const std::string name = "Küche Mikrofon links hinten";
  const struct {
    const char* shape;
    int points, top;
  } cases[] = {{"", 26, 4}, {"strip", 30, 2}, {"mute", 26, 8}};
  for (const auto& c : cases) {
    Picture p = render(c.shape, name, 0, false, -120, -120);
    Box b = inkBox(p, c.top, c.top + 36, kBg);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.x0, 4) << c.shape;
    EXPECT_LE(b.x1, p.width - 4) << c.shape;
    // Prefixes from the longest: every one too wide is shortened further, so
    // the last that renders the same picture is the text drawn.
    std::string cut = name, drawn;
    while (cut.size() > 3) {  // "Kü" stays ahead of the cut
      cut.pop_back();
      if (render(c.shape, cut + "…", 0, false, -120, -120).rgba == p.rgba) drawn = cut;
    }
    ASSERT_FALSE(drawn.empty()) << c.shape;
    const app::ImgFace* face = app::imgFace(c.points);
    ASSERT_NE(face, nullptr);
    auto width = [&](const std::string& s) { return face->measure(app::codePoints(s + "…")); };
    EXPECT_LE(width(drawn), p.width - 8) << c.shape;
    EXPECT_GT(width(name.substr(0, drawn.size() + 1)), p.width - 8) << c.shape;
  }
  // A short name is drawn whole.
  EXPECT_TRUE(render("", "Mikro", 0, false, -120, -120).rgba != render("", "Mikr…", 0, false, -120, -120).rgba);
}

// The fitting rules with a face of fixed advances, which records what it draws.
class FixedFace final : public app::ImgFace {
 public:
  explicit FixedFace(int advance) : advance_(advance) {}
  int ascent() const override { return 20; }
  int descent() const override { return 6; }
  int measure(std::u32string_view t) const override { return static_cast<int>(t.size()) * advance_; }
  void draw(app::Canvas&, std::u32string_view t, int x, int baseline, app::Rgb) const override {
    drawn = t;
    at = {x, baseline};
  }
  mutable std::u32string drawn;
  mutable std::pair<int, int> at;

 private:
  int advance_;
};

TEST(MeterImage, FittingAndCentring) {
  const struct {
    int advance;
    const char* text;
    std::u32string drawn;
  } cases[] = {
      {10, "abcdefghijklm", U"abcdefghijklm"},         // 130 px fits the 136 px
      {10, "abcdefghijklmn", U"abcdefghijkl…"},        // 140 px: shortened until it fits
      {10, "abcdefghijklmnopqrst", U"abcdefghijkl…"},
      {60, "abc", U"a…"},
      {100, "abc", U"a"},                              // "a…" is too wide: "a" alone
      {200, "a", U"a"},                                // one character stays, centred off the edge
  };
  for (const auto& c : cases) {
    FixedFace f(c.advance);
    app::Canvas canvas(144, 144);
    app::drawCentered(canvas, &f, c.text, 50, {});
    EXPECT_TRUE(f.drawn == c.drawn) << c.text;
    EXPECT_EQ(f.at.first, (144 - f.measure(c.drawn)) / 2) << c.text;
    EXPECT_EQ(f.at.second, 50 + (20 - 6) / 2) << c.text;
  }
  app::Canvas canvas(144, 144);
  const auto before = canvas.pixels();
  app::drawCentered(canvas, nullptr, "x", 50, {1, 2, 3});  // no face: nothing drawn
  EXPECT_TRUE(canvas.pixels() == before);
}

// The first requests arrive together: the font loads once and every image
// comes out the same.
TEST(MeterImageRace, ConcurrentFirstRequests) {
  std::vector<std::string> out(8);
  std::vector<std::thread> ts;
  for (auto& o : out)
    ts.emplace_back([&o] { o = *app::renderMeterPNG("", "Spotify", -3, false, -10, -4); });
  for (auto& t : ts) t.join();
  for (const auto& o : out) EXPECT_TRUE(o == out[0]);
  EXPECT_FALSE(inkBox(testsupport::decodePNG(out[0]), 4, 40, kBg).empty());
}

}  // namespace
