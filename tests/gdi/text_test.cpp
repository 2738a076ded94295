// Text with the built-in font. Widths used below, from the font's glyphs:
// 'H' 7, 'i' 2, 'l' 2, 'x' 6, ' ' 3, '&' 7, widest ('W', '@') 10; cells are
// 13 rows with 10 above the baseline. 'l' is ink in column 0, rows 2..9.
#include <set>
#include <utility>

#include "tests/gdi/gdi_fixture.h"

namespace {

using gditest::GdiTest;
using gditest::MemDc;

constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0);
using Art = std::vector<std::string>;
using Points = std::set<std::pair<int, int>>;

Art Picture(HDC dc, int w, int h) {
    Art rows;
    for (int y = 0; y < h; ++y) {
        std::string r;
        for (int x = 0; x < w; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            r.push_back(c == kWhite ? '.' : c == kBlack ? '#' : c == kRed ? 'r' : '?');
        }
        rows.push_back(r);
    }
    return rows;
}

Points Ink(HDC dc, int w, int h) {
    Points p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (GetPixel(dc, x, y) == kBlack) p.insert({x, y});
    return p;
}

// Column x, rows [top, top + n).
Points Column(int x, int top, int n) {
    Points p;
    for (int y = top; y < top + n; ++y) p.insert({x, y});
    return p;
}

HFONT Weighted(int weight) {
    return CreateFontA(13, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Sans");
}

TEST_F(GdiTest, TextExtentsAndMetrics) {
    MemDc dc(1, 1);
    SIZE s{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "Hil", 3, &s));
    // 11 is 'H' 7 + 'i' 2 + 'l' 2.
    EXPECT_EQ(s.cx, 11);
    EXPECT_EQ(s.cy, 13);
    ASSERT_TRUE(GetTextExtentPointA(dc, "Hil", 2, &s));
    // With a count of 2 only "Hi" is measured: 7 + 2 = 9.
    EXPECT_EQ(s.cx, 9);
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "", 0, &s));
    EXPECT_EQ(s.cx, 0);
    EXPECT_EQ(s.cy, 13);
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "\x01", 1, &s));
    EXPECT_EQ(s.cx, 6) << "outside the font: the width of '?'";
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmAscent, 10);
    EXPECT_EQ(tm.tmDescent, 3);
    EXPECT_EQ(tm.tmAveCharWidth, 6);
    EXPECT_EQ(tm.tmMaxCharWidth, 10);
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);
    EXPECT_NE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "set for a proportional font";
    EXPECT_EQ(tm.tmFirstChar, ' ');
    EXPECT_EQ(tm.tmLastChar, '~');
    // Any font maps to the built-in one; 600 and up is bold, one pixel wider a character.
    struct Case {
        int weight, width, ave, max;
    } cases[] = {{FW_NORMAL, 11, 6, 10}, {FW_MEDIUM, 11, 6, 10}, {FW_SEMIBOLD, 14, 7, 11}, {FW_BOLD, 14, 7, 11}};
    for (const Case& c : cases) {
        HFONT f = Weighted(c.weight);
        HGDIOBJ old = SelectObject(dc, f);
        // The return values are not checked here; a failure shows up as a wrong width instead.
        GetTextExtentPoint32A(dc, "Hil", 3, &s);
        EXPECT_EQ(s.cx, c.width) << c.weight;
        EXPECT_EQ(s.cy, 13) << c.weight;
        GetTextMetricsA(dc, &tm);
        EXPECT_EQ(tm.tmAveCharWidth, c.ave) << c.weight;
        EXPECT_EQ(tm.tmMaxCharWidth, c.max) << c.weight;
        // The previous font goes back in before the created one is deleted, because a font still
        // selected into the DC should not be deleted.
        SelectObject(dc, old);
        DeleteObject(f);
    }
    char face[40];
    // The return value is the length of "System" without its terminator.
    EXPECT_EQ(GetTextFaceA(dc, sizeof face, face), 6);
    EXPECT_STREQ(face, "System");
}

// 'l' drawn with its cell's top-left at (1, 1) on white, black text on red.
const Art kOpaqueL = {"....", ".rr.", ".rr.", ".#r.", ".#r.", ".#r.", ".#r.", ".#r.",
                      ".#r.", ".#r.", ".#r.", ".rr.", ".rr.", ".rr.", "...."};
// In transparent mode only the glyph's ink is drawn and the cell keeps its white background.
const Art kTransparentL = {"....", "....", "....", ".#..", ".#..", ".#..", ".#..", ".#..",
                           ".#..", ".#..", ".#..", "....", "....", "....", "...."};

TEST_F(GdiTest, TextOutOpaqueFillsTheCellTransparentDoesNot) {
    MemDc dc(4, 15);
    SetTextColor(dc, kBlack);
    SetBkColor(dc, kRed);
    ASSERT_TRUE(TextOutA(dc, 1, 1, "l", 1));
    // The cell is 2 columns wide (the advance of 'l') and 13 rows tall, covering x 1..2 and y
    // 1..13, and the ink falls at rows 3..10.
    EXPECT_EQ(Picture(dc, 4, 15), kOpaqueL);
    // The background colour stays red, but switching to TRANSPARENT stops it being painted.
    dc.Fill(kWhite);
    SetBkMode(dc, TRANSPARENT);
    ASSERT_TRUE(TextOutA(dc, 1, 1, "l", 1));
    EXPECT_EQ(Picture(dc, 4, 15), kTransparentL);
}

TEST_F(GdiTest, TextAlignmentPlacesTheCell) {
    struct Case {
        UINT align;
        int x, y;
    } cases[] = {
        {TA_LEFT | TA_TOP, 1, 1},      {TA_LEFT | TA_BASELINE, 1, 11}, {TA_LEFT | TA_BOTTOM, 1, 14},
        {TA_RIGHT | TA_TOP, 3, 1},     {TA_CENTER | TA_TOP, 2, 1},     {TA_RIGHT | TA_BOTTOM, 3, 14},
        {TA_CENTER | TA_BASELINE, 2, 11},
    };
    // Each case's reference point puts the cell's top-left at (1, 1): baseline 1 + 10 = 11, bottom
    // 1 + 13 = 14, right edge 1 + 2 = 3, centre 1 + 1 = 2. Any case that is off shows up as a
    // picture different from kOpaqueL.
    for (const Case& c : cases) {
        MemDc dc(4, 15);
        SetBkColor(dc, kRed);
        SetTextAlign(dc, c.align);
        ASSERT_TRUE(TextOutA(dc, c.x, c.y, "l", 1));
        EXPECT_EQ(Picture(dc, 4, 15), kOpaqueL) << "align " << c.align;
    }
    // With TA_UPDATECP the current position is used and moved.
    MemDc dc(8, 15);
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_UPDATECP);
    // The (0, 0) passed to TextOutA is ignored. The first 'l' goes at x 1 and the second at x 3,
    // and the position ends at 1 + 2 + 2 = 5.
    MoveToEx(dc, 1, 1, nullptr);
    TextOutA(dc, 0, 0, "l", 1);
    TextOutA(dc, 0, 0, "l", 1);
    POINT p{};
    GetCurrentPositionEx(dc, &p);
    EXPECT_EQ(p.x, 5);
    // A glyph cell whose top is at 1 puts the ink of 'l' (glyph rows 2..9) at rows 3..10.
    Points want = Column(1, 3, 8);
    want.merge(Column(3, 3, 8));
    EXPECT_EQ(Ink(dc, 8, 15), want);
}

// The glyph is inked at x and x + 1, and the filled cell is one column wider, 3 instead of 2.
TEST_F(GdiTest, BoldDrawsEachGlyphTwiceOnePixelApart) {
    MemDc dc(5, 15);
    SetBkColor(dc, kRed);
    HFONT bold = Weighted(FW_BOLD);
    HGDIOBJ old = SelectObject(dc, bold);
    TextOutA(dc, 1, 1, "l", 1);
    const Art want = {".....", ".rrr.", ".rrr.", ".##r.", ".##r.", ".##r.", ".##r.", ".##r.",
                      ".##r.", ".##r.", ".##r.", ".rrr.", ".rrr.", ".rrr.", "....."};
    EXPECT_EQ(Picture(dc, 5, 15), want);
    SelectObject(dc, old);
    DeleteObject(bold);
}

TEST_F(GdiTest, ExtTextOutOpaqueRectangleAndClipping) {
    MemDc dc(5, 15);
    SetBkColor(dc, kRed);
    SetBkMode(dc, TRANSPARENT);  // ETO_OPAQUE fills the rectangle all the same
    RECT r{0, 0, 5, 15};
    ASSERT_TRUE(ExtTextOutA(dc, 1, 1, ETO_OPAQUE, &r, "l", 1, nullptr));
    // The whole rectangle is red, and the only ink is column 1 at rows 3..10.
    Art want(15, "rrrrr");
    for (int y = 3; y <= 10; ++y) want[y][1] = '#';
    EXPECT_EQ(Picture(dc, 5, 15), want);
    dc.Fill(kWhite);
    RECT clip{0, 0, 5, 6};
    // Clipping to a bottom of 6 keeps only ink rows 3..5.
    ASSERT_TRUE(ExtTextOutA(dc, 1, 1, ETO_CLIPPED, &clip, "l", 1, nullptr));
    EXPECT_EQ(Ink(dc, 5, 15), Column(1, 3, 3));
    // Explicit advances.
    dc.Fill(kWhite);
    // The first 'l' advances 3 instead of its own 2, so the second lands at x 3. Drawn at y 0, the
    // ink is at rows 2..9.
    const int dx[2] = {3, 2};
    ASSERT_TRUE(ExtTextOutA(dc, 0, 0, 0, nullptr, "ll", 2, dx));
    Points both = Column(0, 2, 8);
    both.merge(Column(3, 2, 8));
    EXPECT_EQ(Ink(dc, 5, 15), both);
}

// DT_CALCRECT only measures. The rectangle keeps its left and top, gets the text's size, and the
// returned height equals its new height.
TEST_F(GdiTest, DrawTextMeasures) {
    MemDc dc(1, 1);
    struct Case {
        const char* text;
        UINT format;
        int limit;  // rectangle width
        // For "Hi l Hi" with no break the width is 7 + 2 + 3 + 2 + 3 + 7 + 2 = 26. A limit of 12
        // splits it into "Hi", "l" and "Hi", three lines giving 39; a limit of 14 fits "Hi l" and
        // gives two lines. For "&l" the prefix is hidden, leaving 2, and DT_NOPREFIX gives 7 + 2 =
        // 9.
        int w, h;
    } cases[] = {
        {"Hil", DT_SINGLELINE, 100, 11, 13},
        {"Hi\nl", 0, 100, 9, 26},
        {"Hi\r\nl\n", 0, 100, 9, 26},         // a final newline starts no line
        {"Hi\nl", DT_SINGLELINE, 100, 17, 13},  // the newline is no break: drawn as '?' (6)
        {"&l", DT_SINGLELINE, 100, 2, 13},
        {"&l", DT_SINGLELINE | DT_NOPREFIX, 100, 9, 13},
        {"&&", DT_SINGLELINE, 100, 7, 13},
        {"Hi l Hi", DT_WORDBREAK, 12, 9, 39},  // "Hi l" would be 14
        {"Hi l Hi", DT_WORDBREAK, 14, 14, 26},
        {"Hi l Hi", 0, 12, 26, 13},
    };
    for (const Case& c : cases) {
        // The bottom of 8 is arbitrary, since DT_CALCRECT overwrites it.
        RECT r{5, 7, 5 + c.limit, 8};
        const int h = DrawTextA(dc, c.text, -1, &r, c.format | DT_CALCRECT);
        EXPECT_EQ(h, c.h) << c.text << " " << c.format;
        EXPECT_EQ(r.right - r.left, c.w) << c.text << " " << c.format;
        EXPECT_EQ(r.bottom - r.top, c.h) << c.text << " " << c.format;
        EXPECT_EQ(r.left, 5);
        EXPECT_EQ(r.top, 7);
    }
}

TEST_F(GdiTest, DrawTextPlacesAndUnderlines) {
    struct Case {
        const char* text;
        UINT format;
        int ret;
        // The return value is the distance from the rectangle's top to the bottom of the text.
        // Centred it is 4 + 13 = 17; at the bottom it is 21; at the top it is 13.
        Points ink;
    } cases[] = {
        {"l", DT_SINGLELINE | DT_CENTER | DT_VCENTER, 17, Column(9, 6, 8)},  // x (20 - 2) / 2, y (21 - 13) / 2
        {"l", DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, 21, Column(18, 10, 8)},
        {"l", DT_LEFT | DT_TOP, 13, Column(0, 2, 8)},
        {"&l", DT_SINGLELINE, 13, [] {
             Points p = Column(0, 2, 8);  // the underline is row 11 across the advance
             p.insert({0, 11});
             p.insert({1, 11});
             return p;
         }()},
        {"&l", DT_SINGLELINE | DT_HIDEPREFIX, 13, Column(0, 2, 8)},
        {"l\nl", DT_NOCLIP, 26, [] {
             Points p = Column(0, 2, 8);
             p.merge(Column(0, 15, 8));
             return p;
         }()},
    };
    for (const Case& c : cases) {
        MemDc dc(20, 30);
        SetBkMode(dc, TRANSPARENT);
        RECT r{0, 0, 20, 21};
        EXPECT_EQ(DrawTextA(dc, c.text, -1, &r, c.format), c.ret) << c.text << " " << c.format;
        EXPECT_EQ(Ink(dc, 20, 30), c.ink) << c.text << " " << c.format;
    }
    // Clipped to the rectangle unless DT_NOCLIP.
    MemDc dc(4, 15);
    SetBkMode(dc, TRANSPARENT);
    // The rectangle is 1..4 by 1..6, so only rows 3..5 of the glyph survive the clip.
    RECT r{1, 1, 4, 6};
    DrawTextA(dc, "l", 1, &r, DT_LEFT);
    EXPECT_EQ(Ink(dc, 4, 15), Column(1, 3, 3));
    // The DC is not refilled, so the unclipped draw adds rows 6..10 to the earlier ink, giving
    // rows 3..10.
    DrawTextA(dc, "l", 1, &r, DT_LEFT | DT_NOCLIP);
    EXPECT_EQ(Ink(dc, 4, 15), Column(1, 3, 8));
}

}  // namespace
