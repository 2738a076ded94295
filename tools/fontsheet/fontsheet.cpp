// fontsheet OUT.png [SCALE]: the built-in GDI font's characters and some dialog
// text, black on dialog grey, each pixel scaled up (4 by default) to be judged
// by eye. The last lines tint alternate glyph cells to show the advances.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/font_data.h"
#include "tools/png/png.h"

namespace {

// Colours are 0xRRGGBB, the layout tqpng::WriteRgb splits into red (bits 16-23), green and blue.
constexpr uint32_t kFace = 0xC0C0C0, kInk = 0x000000;
// Cells alternate between the two tints by parity, so each glyph's advance shows as a band of its
// own colour against its neighbours.
constexpr uint32_t kCellTints[2] = {0xE8D8B0, 0xB0D0E8};

struct Line {
  std::string text;
  bool tintCells;
};

// The width of a line is the sum of its glyphs' advances, with nothing added between glyphs; the
// widest line sets the image width.
int TextWidth(const std::string& text) {
  int w = 0;
  for (char c : text) w += gdifont::GlyphFor(static_cast<unsigned char>(c)).width;
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fontsheet OUT.png [SCALE]\n");
    return 2;
  }
  // atoi yields 0 for text that is not a number, and the range check below rejects that like any
  // other value outside 1..16.
  const int scale = argc == 3 ? std::atoi(argv[2]) : 4;
  if (scale < 1 || scale > 16) {
    std::fprintf(stderr, "fontsheet: scale must be 1..16\n");
    return 2;
  }
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::vector<Line> lines = {
      {" !\"#$%&'()*+,-./0123456789:;<=>?", false},
      {"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_", false},
      {"`abcdefghijklmnopqrstuvwxyz{|}~", false},
      {"Take a Picture", false},
      {"Video Size...", false},
      {"Image Process...", false},
      {"Zelto TQ4800 Digital Video Camera", false},
      {"Please check if camera is OK", false},
      {"The quick brown fox jumps over the lazy dog. (1,024 x 768; 30%)", false},
      {"Brightness: [50]  Contrast = 12  Save As... \"snap_01.bmp\" OK Cancel", false},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
      {"abcdefghijklmnopqrstuvwxyz", true},
      {" !\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~", true},
  };

  constexpr int kMargin = 4;
  int width = 0;
  for (const Line& l : lines) width = std::max(width, TextWidth(l.text));
  width += 2 * kMargin;
  // Lines are stacked exactly gdifont::kHeight rows apart with no extra spacing, and a margin is
  // added above and below them.
  const int height = 2 * kMargin + static_cast<int>(lines.size()) * gdifont::kHeight;

  std::vector<uint32_t> small(static_cast<size_t>(width) * height, kFace);
  int top = kMargin;
  for (const Line& l : lines) {
    int left = kMargin, cell = 0;
    for (char c : l.text) {
      const gdifont::Glyph& g = gdifont::GlyphFor(static_cast<unsigned char>(c));
      for (int y = 0; y < gdifont::kHeight; ++y) {
        for (int x = 0; x < g.width; ++x) {
          uint32_t& px = small[static_cast<size_t>(top + y) * width + left + x];
          // Each glyph row is a 16-bit mask with the leftmost pixel at bit 15, so x = 0 tests
          // 0x8000 and x = 3 tests 0x1000. Ink always wins; the background is tinted only on lines
          // that ask for it.
          if (g.rows[y] & (0x8000u >> x)) {
            px = kInk;
          } else if (l.tintCells) {
            px = kCellTints[cell & 1];
          }
        }
      }
      left += g.width;
      ++cell;
    }
    top += gdifont::kHeight;
  }

  // Nearest-neighbour enlargement: big pixel (y, x) copies small pixel (y / scale, x / scale).
  // With scale 4, big pixel (9, 5) comes from small pixel (2, 1).
  std::vector<uint32_t> big(static_cast<size_t>(width) * scale * height * scale);
  for (int y = 0; y < height * scale; ++y) {
    for (int x = 0; x < width * scale; ++x) {
      big[static_cast<size_t>(y) * width * scale + x] = small[static_cast<size_t>(y / scale) * width + x / scale];
    }
  }
  // The stride is counted in pixels, and it equals the scaled width because the rows of big are
  // packed.
  if (!tqpng::WriteRgb(argv[1], width * scale, height * scale, big.data(), static_cast<size_t>(width) * scale)) {
    std::fprintf(stderr, "fontsheet: cannot write %s\n", argv[1]);
    return 1;
  }
  double sum = 0;
  // The average advance is taken over the 52 letters only; digits and punctuation are left out.
  for (char c : letters) sum += gdifont::GlyphFor(static_cast<unsigned char>(c)).width;
  std::printf("%s: %dx%d, average letter advance %.3f\n", argv[1], width * scale, height * scale,
              sum / static_cast<double>(letters.size()));
  return 0;
}
