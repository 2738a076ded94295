// skingen OUTDIR: writes the preview strip's skin bitmaps (bNNN.bmp).
// skingen --preview OUTDIR: writes PNGs for judging the art by eye: every
// background with its buttons and a test card in the video rectangle, and a
// sheet of the glyphs enlarged (plain, on buttons, and as the disabled emboss).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/png/png.h"
#include "tools/skingen/skin.h"

namespace {

// Image is an RGB canvas of 0x00RRGGBB words, one row after another with the top row first. All
// drawing goes through Set, which drops any pixel outside the canvas, so callers may draw shapes
// that run partly off the edge.
struct Image {
  int w, h;
  std::vector<uint32_t> px;
  Image(int width, int height, uint32_t fill)
      : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}
  void Set(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = c;
  }
  // Fills the half-open box [x0, x1) by [y0, y1). An empty or inverted box draws nothing.
  void Rect(int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) Set(x, y, c);
    }
  }
  // The row stride passed is the width in pixels, because px holds its rows with no padding.
  bool Save(const std::string& path) const { return tqpng::WriteRgb(path, w, h, px.data(), static_cast<size_t>(w)); }
  // A region enlarged pixel for pixel, for looking at the fine detail.
  Image Zoom(int x0, int y0, int cw, int ch, int scale) const {
    Image out(cw * scale, ch * scale, 0);
    for (int y = 0; y < out.h; ++y) {
      for (int x = 0; x < out.w; ++x) {
        // Output pixel (x, y) reads source (x0 + x/scale, y0 + y/scale), clamped to the last
        // column and row. With scale 3, output columns 0..2 all show source column x0, and a
        // region reaching past the right or bottom edge repeats the edge pixel.
        const int sx = std::min(x0 + x / scale, w - 1), sy = std::min(y0 + y / scale, h - 1);
        out.Set(x, y, px[static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)]);
      }
    }
    return out;
  }
};

// Looks up pixel (x, y) of an indexed bitmap in the skin's palette. Indices run top row first,
// width entries per row, and the coordinates are not range-checked.
uint32_t At(const tqskin::Skin& skin, const tqskin::Bitmap& b, int x, int y) {
  return skin.palette[b.indices[static_cast<size_t>(y) * static_cast<size_t>(b.width) + static_cast<size_t>(x)]];
}

// The button as the owner-draw code paints it: face, glyph centred and
// clipped to the button, then a one-pixel raised frame.
void DrawButton(Image& img, const tqskin::Skin& skin, const tqskin::Bitmap& g, int x0, int y0, int w, int h,
                bool disabled) {
  img.Rect(x0, y0, x0 + w, y0 + h, tqskin::kButtonFace);
  // Centres the glyph on the button. A 31-wide glyph on a 35-wide button starts 2 pixels in. A
  // glyph wider than the button gets a negative offset and is cut off by the clip test below.
  const int gx = x0 + (w - g.width) / 2, gy = y0 + (h - g.height) / 2;
  // An enabled button runs only pass 1, which draws the glyph's own colours. A disabled button
  // first runs pass 0, a white copy shifted one pixel down and right, and then pass 1 in grey over
  // it. Where the two copies do not overlap, the white shows as the emboss highlight.
  for (int pass = disabled ? 0 : 1; pass < 2; ++pass) {
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        const uint32_t c = At(skin, g, x, y);
        // Pixels in the button-face colour are transparent and leave the face showing.
        if (c == tqskin::kButtonFace) continue;
        const int px = gx + x + (pass == 0 ? 1 : 0), py = gy + y + (pass == 0 ? 1 : 0);
        // Keeps the glyph inside the one-pixel frame, so the frame drawn afterwards is never
        // covered.
        if (px < x0 + 1 || py < y0 + 1 || px >= x0 + w - 1 || py >= y0 + h - 1) continue;
        img.Set(px, py, disabled ? (pass == 0 ? 0xFFFFFF : 0x808080) : c);
      }
    }
  }
  // The frame is drawn last: white along the top and left, dark grey along the bottom and right.
  // The vertical loop runs second, so the top-right corner ends dark and the bottom-left corner
  // ends white.
  for (int x = x0; x < x0 + w; ++x) {
    img.Set(x, y0, 0xFFFFFF);
    img.Set(x, y0 + h - 1, 0x404040);
  }
  for (int y = y0; y < y0 + h; ++y) {
    img.Set(x0, y, 0xFFFFFF);
    img.Set(x0 + w - 1, y, 0x404040);
  }
}

// Fills the half-open rectangle in three bands: colour bars in the top two-thirds, the bars in
// reverse order masked to 0x3F per channel down to three-quarters, and a grey ramp in the rest. A
// ring is then drawn over all of it.
void TestCard(Image& img, int x0, int y0, int x1, int y1) {
  const uint32_t bars[7] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0};
  const int w = x1 - x0, h = y1 - y0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Splits the width into seven equal bars. With w = 350, x0+49 falls in bar 0 and x0+50 in
      // bar 1. The last column gives (w-1)*7/w, which is below 7, so the index stays in range.
      const int i = (x - x0) * 7 / w;
      uint32_t c;
      if (y - y0 < h * 2 / 3) {
        c = bars[i];
      } else if (y - y0 < h * 3 / 4) {
        c = bars[6 - i] & 0x3F3F3F;
      } else {
        // The ramp runs from 0 at the left column to 255 at the right one. This needs a width of
        // at least two columns.
        const uint32_t v = static_cast<uint32_t>((x - x0) * 255 / (w - 1));
        c = v << 16 | v << 8 | v;
      }
      img.Set(x, y, c);
    }
  }
  // A circle shows any stretch of the picture.
  const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, r = h * 3 / 8;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // A pixel belongs to the ring when its squared distance from the centre lies between (r-1)²
      // and r², a band about one pixel wide. With h = 240, r is 90 and the band is 7921..8100.
      const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d >= (r - 1) * (r - 1) && d <= r * r) img.Set(x, y, 0xFFFFFF);
    }
  }
}

// For each background spec, this copies the indexed bitmap into RGB, paints the test card over the
// video rectangle and the six buttons at the spec's places, then saves the whole image and three
// enlarged crops. After that it builds the glyph sheet. The first failed save returns false. Every
// background and glyph id named here must be present in the skin, because each Find result is
// dereferenced.
bool Preview(const tqskin::Skin& skin, const std::string& dir) {
  for (const tqskin::BackgroundSpec& s : tqskin::Backgrounds()) {
    const tqskin::Bitmap* bg = skin.Find(s.id);
    Image img(s.width, s.height, 0);
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) img.Set(x, y, At(skin, *bg, x, y));
    }
    TestCard(img, s.videoLeft, s.videoTop, s.videoRight, s.videoBottom);
    for (int i = 0; i < 6; ++i) {
      DrawButton(img, skin, *skin.Find(s.glyphIds[static_cast<size_t>(i)]), s.buttonLeft, s.buttonTops[static_cast<size_t>(i)],
                 s.buttonRight - s.buttonLeft, s.buttonHeight, false);
    }
    const std::string base = dir + "/preview_" + std::to_string(s.id);
    if (!img.Save(base + ".png")) return false;
    // The top-left and bottom-right corners are cropped at up to 400 by 120 and enlarged three
    // times. The bottom-right 200 by 40 is enlarged six times.
    const int zw = std::min(s.width, 400), zh = std::min(s.height, 120);
    if (!img.Zoom(0, 0, zw, zh, 3).Save(base + "_top.png")) return false;
    if (!img.Zoom(s.width - zw, s.height - zh, zw, zh, 3).Save(base + "_bottom.png")) return false;
    if (!img.Zoom(s.width - 200, s.height - 40, 200, 40, 6).Save(base + "_text.png")) return false;
  }

  // Glyph sheet: rows by role, columns by size; each glyph enlarged, then
  // at real size on a button and disabled.
  const int scale = 6, cell = 44 * scale + 12;
  // Each row lists one role's glyph ids at three sizes. A cell is 44 × 6 + 12 = 276 pixels, so a
  // glyph up to 44 pixels on a side fits its cell with a 12-pixel gap.
  std::vector<std::vector<int>> rows = {{117, 122, 144}, {115, 121, 140}, {131, 134, 139}, {118, 123, 142},
                                        {135, 138, 143}, {119, 124, 141}, {163, 167, 168}, {157, 161, 162}};
  // The width holds three enlarged columns, then three 120-pixel columns for the real-size
  // buttons, plus the margin.
  Image sheet(3 * cell + 3 * 120 + 12, static_cast<int>(rows.size()) * cell + 12, 0x707880);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const tqskin::Bitmap& g = *skin.Find(rows[r][c]);
      const int ox = 12 + static_cast<int>(c) * cell, oy = 12 + static_cast<int>(r) * cell;
      for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) sheet.Rect(ox + x * scale, oy + y * scale, ox + (x + 1) * scale, oy + (y + 1) * scale, At(skin, g, x, y));
      }
      const int bx = 3 * cell + 12 + static_cast<int>(c) * 120;
      // The button takes the glyph's width. A 31-wide glyph gets a 29-high button; every other
      // glyph gets a square one. The disabled copy sits 60 pixels lower in the same column.
      DrawButton(sheet, skin, g, bx, oy, g.width, g.width == 31 ? 29 : g.width, false);
      DrawButton(sheet, skin, g, bx, oy + 60, g.width, g.width == 31 ? 29 : g.width, true);
    }
  }
  return sheet.Save(dir + "/preview_glyphs.png");
}

}  // namespace

// With one argument this writes the skin. With two arguments, the first being --preview, it writes
// the PNGs. Anything else prints usage and returns 2. Both modes render the skin once and return 1
// when writing fails.
int main(int argc, char** argv) {
  const bool preview = argc == 3 && std::strcmp(argv[1], "--preview") == 0;
  if (argc != 2 && !preview) {
    std::fprintf(stderr, "usage: skingen OUTDIR | skingen --preview OUTDIR\n");
    return 2;
  }
  const tqskin::Skin skin = tqskin::Render();
  if (preview) {
    if (!Preview(skin, argv[2])) {
      std::fprintf(stderr, "skingen: cannot write the preview into %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  std::string error;
  if (!tqskin::WriteSkin(skin, argv[1], &error)) {
    std::fprintf(stderr, "skingen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
