/*
 * Tests the glyph table that GlyphFor returns, where each glyph is a set of 16-bit row masks with
 * column 0 at the top bit, plus an advance width. The checks cover five rules: ink stays inside
 * the advance and leaves the last column blank, no two characters share a bitmap, letters and
 * digits start and end on fixed rows, the average letter advance rounds to 6, and characters
 * outside kFirst..kLast return the '?' glyph itself. Ink and InkRows read the masks, and Name
 * labels each failure with the character.
 */
#include "platform/win32/font_data.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using gdifont::Glyph;
using gdifont::GlyphFor;
using gdifont::kAscent;
using gdifont::kFirst;
using gdifont::kHeight;
using gdifont::kLast;

// Column x is bit 15 - x, so x = 0 tests 0x8000 and x = 3 tests 0x1000; x must lie in 0..15.
bool Ink(const Glyph& g, int x, int y) { return (g.rows[y] & (0x8000u >> x)) != 0; }

// First and last rows with ink; {-1, -1} for a blank glyph.
std::pair<int, int> InkRows(const Glyph& g) {
  // Both stay -1 when no row has a set bit, which is what the ' ' glyph gives.
  int top = -1, bottom = -1;
  for (int y = 0; y < kHeight; ++y) {
    if (g.rows[y] != 0) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  return {top, bottom};
}

// For example, Name(65) gives "'A' (65)", so a failing trace shows both the character and its
// code.
std::string Name(int c) { return std::string("'") + static_cast<char>(c) + "' (" + std::to_string(c) + ")"; }

TEST(Font, EveryPrintableGlyphHasInkOnlyInsideItsAdvanceAndKeepsASpacingColumn) {
  for (int c = kFirst; c <= kLast; ++c) {
    SCOPED_TRACE(Name(c));
    const Glyph& g = GlyphFor(static_cast<unsigned char>(c));
    ASSERT_GE(g.width, 2);
    ASSERT_LE(g.width, 16);
    bool any = false, lastColumn = false;
    for (int y = 0; y < kHeight; ++y) {
      // Bits for columns at or beyond the advance must be clear.
      const uint16_t outside = static_cast<uint16_t>(0xFFFFu >> g.width);
      EXPECT_EQ(g.rows[y] & outside, 0) << "row " << y;
      any = any || g.rows[y] != 0;
      // Column width - 1 must stay blank so that it serves as the gap before the next glyph.
      lastColumn = lastColumn || Ink(g, g.width - 1, y);
    }
    // Of all the printable characters, only the space may be completely blank.
    EXPECT_EQ(any, c != ' ');
    EXPECT_FALSE(lastColumn) << "glyphs would touch their right neighbour";
  }
  EXPECT_GE(GlyphFor(' ').width, 3);
  EXPECT_LE(GlyphFor(' ').width, 4);
}

TEST(Font, NoTwoCharactersShareAGlyph) {
  for (int a = kFirst; a <= kLast; ++a) {
    for (int b = a + 1; b <= kLast; ++b) {
      const Glyph& ga = GlyphFor(static_cast<unsigned char>(a));
      const Glyph& gb = GlyphFor(static_cast<unsigned char>(b));
      // Two glyphs count as equal only when both the width and every row match.
      const bool same = ga.width == gb.width && std::memcmp(ga.rows, gb.rows, sizeof ga.rows) == 0;
      EXPECT_FALSE(same) << Name(a) << " and " << Name(b);
    }
  }
}

TEST(Font, LettersAndDigitsSitOnTheBaselineAtTheirHeights) {
  // Capital height 8 (rows 2..9), x-height 6 (rows 4..9), descenders below
  // the baseline, which lies between rows kAscent - 1 and kAscent.
  struct Case {
    const char* chars;
    int top, bottom;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, 9},
      {"0123456789", 2, 9},
      {"bdhkl", 2, 9},                  // ascenders as tall as the capitals
      {"acemnorsuvwxz", 4, 9},          // x-height only
      {"gpqy", 4, 11},                  // descenders
      {"ij", 2, -1},                    // dots above the x-height; j's bottom below
  };
  for (const Case& k : cases) {
    for (const char* p = k.chars; *p; ++p) {
      SCOPED_TRACE(Name(*p));
      const auto [top, bottom] = InkRows(GlyphFor(static_cast<unsigned char>(*p)));
      EXPECT_EQ(top, k.top);
      // A bottom of -1 leaves that row unchecked; the descender of 'j' is checked by the loop
      // below.
      if (k.bottom >= 0) {
        EXPECT_EQ(bottom, k.bottom);
      }
    }
  }
  for (int c = kFirst; c <= kLast; ++c) {
    if (!std::isalpha(c)) continue;
    SCOPED_TRACE(Name(c));
    const bool descends = std::strchr("gjpqy", c) != nullptr;
    // A letter's lowest ink row reaches kAscent or below only if the letter has a descender.
    EXPECT_EQ(InkRows(GlyphFor(static_cast<unsigned char>(c))).second >= kAscent, descends);
  }
}

TEST(Font, AverageLetterAdvanceGivesDialogBaseWidthSix) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  int sum = 0;
  for (char c : letters) sum += GlyphFor(static_cast<unsigned char>(c)).width;
  // The division is done in double so the average is not truncated; for example, a sum of 312 over
  // 52 letters gives 6.0.
  const double average = sum / static_cast<double>(letters.size());
  EXPECT_GE(average, 5.5);
  EXPECT_LE(average, 6.5);
  // lround(6.5) is 7, so this also rules out an average of exactly 6.5, which the range check
  // above lets through.
  EXPECT_EQ(std::lround(average), 6);
}

TEST(Font, CharactersOutsideThePrintableRangeGetTheQuestionMark) {
  const Glyph& question = GlyphFor('?');
  for (int c : {0, 9, 10, 31, 127, 128, 160, 200, 255}) {
    SCOPED_TRACE(c);
    // Addresses are compared, so each fallback must be the '?' glyph object itself.
    EXPECT_EQ(&GlyphFor(static_cast<unsigned char>(c)), &question);
  }
  // The edges of the range keep their own glyphs.
  EXPECT_NE(&GlyphFor(' '), &question);
  EXPECT_NE(&GlyphFor('~'), &question);
  EXPECT_EQ(GlyphFor(' ').rows[kAscent - 1], 0);
  // This needs ink in at least one of rows 0, 5 and 6 of '~'.
  EXPECT_NE(GlyphFor('~').rows[0] | GlyphFor('~').rows[5] | GlyphFor('~').rows[6], 0);
}

}  // namespace
