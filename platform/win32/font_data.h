// The one built-in proportional bitmap font all GDI text is drawn with.
#pragma once
#include <cstdint>
namespace gdifont {
inline constexpr int kHeight = 13;    // cell height in pixels
inline constexpr int kAscent = 10;    // rows above the baseline (baseline is between row 9 and row 10)
inline constexpr int kFirst = 32, kLast = 126;
struct Glyph { uint8_t width; uint16_t rows[kHeight]; };  // bit (15 - x) of rows[y] set = ink at column x; width = advance in pixels, ink only in columns < width
const Glyph& GlyphFor(unsigned char c);  // characters outside kFirst..kLast give the glyph of '?'
}
