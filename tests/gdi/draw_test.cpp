// Lines, rectangles, pixels, mix modes, regions and clipping.
#include <map>

#include "tests/gdi/gdi_fixture.h"

namespace {

using gditest::GdiTest;
using gditest::MemDc;

constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0);
using Art = std::vector<std::string>;

// '.' white, '#' black, 'r' red, '?' anything else.
Art Picture(HDC dc, int w, int h) {
    // A pixel GetPixel cannot read (CLR_INVALID) or any colour not listed here becomes '?'.
    const std::map<COLORREF, char> names{{kWhite, '.'}, {kBlack, '#'}, {kRed, 'r'}};
    Art rows;
    for (int y = 0; y < h; ++y) {
        std::string r;
        for (int x = 0; x < w; ++x) {
            auto it = names.find(GetPixel(dc, x, y));
            r.push_back(it == names.end() ? '?' : it->second);
        }
        rows.push_back(r);
    }
    return rows;
}

// The picture whatever the DC's clip (GetPixel answers only inside it).
Art Unclipped(HDC dc, int w, int h) {
    // The copy goes into a new MemDc with no clip of its own, so every pixel reads back from the
    // copy rather than from the clipped DC.
    MemDc copy(w, h);
    BitBlt(copy, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    return Picture(copy, w, h);
}

TEST_F(GdiTest, LinesLeaveOutTheirLastPoint) {
    struct Case {
        POINT from, to;
        Art want;
    } cases[] = {
        {{0, 0}, {4, 0}, {"####.", ".....", ".....", ".....", "....."}},
        {{3, 0}, {0, 0}, {".###.", ".....", ".....", ".....", "....."}},
        {{1, 0}, {1, 3}, {".#...", ".#...", ".#...", ".....", "....."}},
        {{0, 0}, {3, 3}, {"#....", ".#...", "..#..", ".....", "....."}},
        {{4, 4}, {0, 0}, {".....", ".#...", "..#..", "...#.", "....#"}},
        {{0, 4}, {3, 3}, {".....", ".....", ".....", "..#..", "##..."}},  // y = 4, 3.67, 3.33
        {{0, 0}, {3, 1}, {"##...", "..#..", ".....", ".....", "....."}},
        {{2, 2}, {2, 2}, {".....", ".....", ".....", ".....", "....."}},
    };
    for (const Case& c : cases) {
        MemDc dc(5, 5);
        MoveToEx(dc, c.from.x, c.from.y, nullptr);
        // LineTo succeeds even for a zero-length line, which draws nothing.
        ASSERT_TRUE(LineTo(dc, c.to.x, c.to.y));
        EXPECT_EQ(Picture(dc, 5, 5), c.want) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
        POINT p{};
        GetCurrentPositionEx(dc, &p);
        // The current position moves to the end point, which was not drawn.
        EXPECT_EQ(p.x, c.to.x);
        EXPECT_EQ(p.y, c.to.y);
    }
}

TEST_F(GdiTest, PensAndMixModes) {
    MemDc dc(4, 1, true, RGB(0x0F, 0x0F, 0x0F));
    HPEN red = CreatePen(PS_SOLID, 1, kRed);
    HGDIOBJ old = SelectObject(dc, red);
    EXPECT_EQ(old, GetStockObject(BLACK_PEN));
    // The default mode is R2_COPYPEN. XOR of red with 0x0F gives (0xF0, 0x0F, 0x0F) at pixel 0.
    EXPECT_EQ(SetROP2(dc, R2_XORPEN), R2_COPYPEN);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 1, 0);
    SetROP2(dc, R2_NOTXORPEN);
    // R2_NOTXORPEN inverts red XOR 0x0F, giving (0x0F, 0xF0, 0xF0) at pixel 1; R2_NOT then inverts
    // pixel 2 alone.
    LineTo(dc, 2, 0);
    SetROP2(dc, R2_NOT);
    LineTo(dc, 3, 0);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0xF0, 0x0F, 0x0F));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0x0F, 0xF0, 0xF0));
    EXPECT_EQ(GetPixel(dc, 2, 0), RGB(0xF0, 0xF0, 0xF0));
    // Pixel 3 is the last point of the final line, so it is not drawn.
    EXPECT_EQ(GetPixel(dc, 3, 0), RGB(0x0F, 0x0F, 0x0F));
    // A null pen draws nothing but still moves.
    SelectObject(dc, GetStockObject(NULL_PEN));
    SetROP2(dc, R2_COPYPEN);
    // This line runs from (3, 0) back to (0, 0) and includes pixel 3, yet pixel 3 keeps its
    // colour.
    LineTo(dc, 0, 0);
    EXPECT_EQ(GetPixel(dc, 3, 0), RGB(0x0F, 0x0F, 0x0F));
    SelectObject(dc, old);
    DeleteObject(red);
    LOGPEN lp{};
    HPEN wide = CreatePen(PS_SOLID, 3, RGB(1, 2, 3));
    ASSERT_EQ(GetObjectA(wide, sizeof lp, &lp), int(sizeof lp));
    EXPECT_EQ(lp.lopnStyle, UINT(PS_SOLID));
    EXPECT_EQ(lp.lopnWidth.x, 3);
    EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
    DeleteObject(wide);
}

TEST_F(GdiTest, EverySixteenMixModes) {
    // Pen CC, destination AA: bit i meets combination (P << 1 | D) = i % 4,
    // so each nibble of the result is the mode's index, R2_BLACK = 0.
    MemDc dc(1, 1);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0xCC, 0xCC, 0xCC));
    HGDIOBJ old = SelectObject(dc, pen);
    for (int mode = R2_BLACK; mode <= R2_WHITE; ++mode) {
        // The destination is reset on each pass, because the previous mode has changed it.
        SetPixel(dc, 0, 0, RGB(0xAA, 0xAA, 0xAA));
        SetROP2(dc, mode);
        MoveToEx(dc, 0, 0, nullptr);
        LineTo(dc, 1, 0);
        // R2_BLACK is 1, so mode - 1 is the truth-table index; for example, R2_XORPEN is 7, which
        // gives 0x66 = 0xCC ^ 0xAA.
        const BYTE v = BYTE((mode - 1) * 0x11);
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(v, v, v)) << "mode " << mode;
    }
    // Mode 0 is rejected with a return of 0.
    EXPECT_EQ(SetROP2(dc, 0), 0);
    SelectObject(dc, old);
    DeleteObject(pen);
}

TEST_F(GdiTest, RectangleOutlineAndInteriorExcludeRightAndBottom) {
    MemDc dc(6, 5);
    HBRUSH red = CreateSolidBrush(kRed);
    HGDIOBJ old = SelectObject(dc, red);
    // The rectangle covers x 1..4 and y 1..3; the pen draws the edge and the red brush fills the
    // inside.
    ASSERT_TRUE(Rectangle(dc, 1, 1, 5, 4));
    EXPECT_EQ(Picture(dc, 6, 5), Art({"......", ".####.", ".#rr#.", ".####.", "......"}));
    // Without a pen the figure is a pixel smaller.
    dc.Fill(kWhite);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    ASSERT_TRUE(Rectangle(dc, 1, 1, 5, 4));
    // The fill shrinks to x 1..3 and y 1..2.
    EXPECT_EQ(Picture(dc, 6, 5), Art({"......", ".rrr..", ".rrr..", "......", "......"}));
    // Without a brush only the outline; XOR mixes touch each pixel once.
    dc.Fill(kWhite);
    SelectObject(dc, oldPen);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    SetROP2(dc, R2_XORPEN);
    SelectObject(dc, GetStockObject(WHITE_PEN));
    ASSERT_TRUE(Rectangle(dc, 0, 0, 3, 3));
    // A white pen XORed onto white gives black; a corner drawn twice would turn back to white.
    EXPECT_EQ(Picture(dc, 4, 4), Art({"###.", "#.#.", "###.", "...."}));
    SelectObject(dc, old);
    DeleteObject(red);
}

TEST_F(GdiTest, FillFrameAndInvert) {
    MemDc dc(5, 4);
    RECT all{0, 0, 5, 4};
    // A system colour index + 1 stands for its brush.
    ASSERT_TRUE(FillRect(dc, &all, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_HIGHLIGHT + 1))));
    EXPECT_EQ(GetPixel(dc, 4, 3), RGB(0, 0, 128));
    ASSERT_TRUE(FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW)));
    RECT frame{0, 0, 4, 3};
    // FrameRect draws a 1-pixel border just inside (0, 0, 4, 3).
    ASSERT_TRUE(FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(Picture(dc, 5, 4), Art({"####.", "#..#.", "####.", "....."}));
    RECT inv{1, 1, 5, 2};
    // Row 1, columns 1..4, flips from "#..#." to "###.#".
    ASSERT_TRUE(InvertRect(dc, &inv));
    EXPECT_EQ(Picture(dc, 5, 4), Art({"####.", "###.#", "####.", "....."}));
    // An upside-down rectangle fills nothing.
    RECT upside{3, 3, 1, 1};
    FillRect(dc, &upside, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetPixel(dc, 4, 3), kWhite);
}

TEST_F(GdiTest, PixelsOutsideTheBitmapOrClipAreInvalid) {
    MemDc dc(3, 2);
    // The right and bottom edges are exclusive, so x = 3 is outside a bitmap 3 wide.
    EXPECT_EQ(SetPixel(dc, 3, 0, kBlack), CLR_INVALID);
    EXPECT_EQ(SetPixel(dc, -1, 0, kBlack), CLR_INVALID);
    EXPECT_EQ(GetPixel(dc, 0, 2), CLR_INVALID);
    EXPECT_EQ(SetPixel(dc, 2, 1, RGB(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(dc, 2, 1), RGB(1, 2, 3));
    IntersectClipRect(dc, 0, 0, 2, 2);
    // Clipping limits GetPixel as well as drawing.
    EXPECT_EQ(GetPixel(dc, 2, 1), CLR_INVALID);
    EXPECT_EQ(SetPixel(dc, 2, 0, kBlack), CLR_INVALID);
    // A memory DC starts with a 1 x 1 monochrome bitmap.
    HDC fresh = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetPixel(fresh, 0, 0), kBlack);
    EXPECT_EQ(GetPixel(fresh, 1, 0), CLR_INVALID);
    DeleteDC(fresh);
}

TEST_F(GdiTest, ClipRectanglesAndRegions) {
    MemDc dc(6, 4);
    EXPECT_EQ(IntersectClipRect(dc, 1, 1, 4, 3), SIMPLEREGION);
    // Cutting a hole out of the rectangle makes the clip complex, while its box stays (1, 1, 4,
    // 3).
    EXPECT_EQ(ExcludeClipRect(dc, 2, 1, 3, 2), COMPLEXREGION);
    RECT box{};
    EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.top, 1);
    EXPECT_EQ(box.right, 4);
    EXPECT_EQ(box.bottom, 3);
    PatBlt(dc, 0, 0, 6, 4, BLACKNESS);
    // Clip x 1..3 and y 1..2, minus the pixel (2, 1).
    EXPECT_EQ(Unclipped(dc, 6, 4), Art({"......", ".#.#..", ".###..", "......"}));
    // A selected region replaces the clip; it is copied, in device coordinates.
    HRGN a = CreateRectRgn(0, 0, 1, 4);
    HRGN b = CreateRectRgn(5, 0, 6, 1);
    HRGN both = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(both, a, b, RGN_OR), COMPLEXREGION);
    EXPECT_EQ(SelectClipRgn(dc, both), COMPLEXREGION);
    // The DC keeps its own copy, so deleting both at once leaves the clip in place.
    DeleteObject(both);
    SetViewportOrgEx(dc, 1, 0, nullptr);  // logical (-1, 0) is device (0, 0)
    PatBlt(dc, -1, 0, 6, 4, BLACKNESS);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    // The clip covers column 0 and (5, 0), and the earlier black stays.
    EXPECT_EQ(Unclipped(dc, 6, 4), Art({"#....#", "##.#..", "####..", "#....."}));
    // A null region removes the clip, so the box becomes the whole 6 x 4 bitmap.
    EXPECT_EQ(SelectClipRgn(dc, nullptr), SIMPLEREGION);
    EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 6);
    EXPECT_EQ(box.bottom, 4);
    // Lines clip too.
    IntersectClipRect(dc, 0, 0, 2, 4);
    MoveToEx(dc, 0, 3, nullptr);
    LineTo(dc, 6, 3);
    // The line along row 3 paints only columns 0..1.
    EXPECT_EQ(Unclipped(dc, 6, 4)[3], "##....");
    DeleteObject(a);
    DeleteObject(b);
}

TEST_F(GdiTest, RegionArithmetic) {
    HRGN a = CreateRectRgn(0, 0, 4, 4);
    HRGN b = CreateRectRgn(2, 2, 6, 6);
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    RECT box{};
    struct Case {
        int mode;
        int type;
        RECT box;
        std::vector<POINT> in, out;
    } cases[] = {
        {RGN_AND, SIMPLEREGION, {2, 2, 4, 4}, {{2, 2}, {3, 3}}, {{1, 1}, {4, 4}}},
        {RGN_OR, COMPLEXREGION, {0, 0, 6, 6}, {{0, 0}, {5, 5}, {3, 3}}, {{5, 0}, {0, 5}}},
        {RGN_DIFF, COMPLEXREGION, {0, 0, 4, 4}, {{0, 0}, {3, 1}, {1, 3}}, {{2, 2}, {3, 3}}},
        {RGN_XOR, COMPLEXREGION, {0, 0, 6, 6}, {{0, 0}, {5, 5}}, {{2, 2}, {3, 3}, {5, 0}}},
        {RGN_COPY, SIMPLEREGION, {0, 0, 4, 4}, {{0, 0}, {3, 3}}, {{4, 4}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CombineRgn(r, a, b, c.mode), c.type) << c.mode;
        EXPECT_EQ(GetRgnBox(r, &box), c.type);
        EXPECT_EQ(box.left, c.box.left) << c.mode;
        EXPECT_EQ(box.top, c.box.top) << c.mode;
        EXPECT_EQ(box.right, c.box.right) << c.mode;
        EXPECT_EQ(box.bottom, c.box.bottom) << c.mode;
        for (POINT p : c.in) EXPECT_TRUE(PtInRegion(r, p.x, p.y)) << c.mode << ": " << p.x << "," << p.y;
        for (POINT p : c.out) EXPECT_FALSE(PtInRegion(r, p.x, p.y)) << c.mode << ": " << p.x << "," << p.y;
    }
    // a now spans x 10..14 and no longer overlaps b.
    EXPECT_EQ(OffsetRgn(a, 10, 0), SIMPLEREGION);
    EXPECT_EQ(CombineRgn(r, a, b, RGN_AND), NULLREGION);
    // A null source region gives ERROR.
    EXPECT_EQ(CombineRgn(r, a, nullptr, RGN_AND), ERROR);
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(r);
}

}  // namespace

namespace {

using gditest::GdiTest;
using gditest::MemDc;

TEST_F(GdiTest, FarOffCoordinatesAreClippedNotOverflowed) {
    // kMin is written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
    constexpr int kMin = -2147483647 - 1, kMax = 2147483647;
    MemDc dc(3, 3);
    // Extents reach -2000000000 + 2100000000 = 100000000, so the bitmap is covered.
    ASSERT_TRUE(PatBlt(dc, -2000000000, -2000000000, 2100000000, 2100000000, BLACKNESS));
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 0));
    // kMax - kMin does not fit in an int.
    RECT all{kMin, kMin, kMax, kMax};
    ASSERT_TRUE(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
    // A line from far away to far away through the bitmap: only its pixels are walked.
    MoveToEx(dc, kMin, 1, nullptr);
    ASSERT_TRUE(LineTo(dc, kMax, 1));
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 2, 1), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 2, 0), RGB(255, 255, 255));
    MoveToEx(dc, kMax, kMax, nullptr);
    ASSERT_TRUE(LineTo(dc, kMin, kMin));
    EXPECT_EQ(IntersectClipRect(dc, kMin, kMin, kMax, kMax), SIMPLEREGION);
    // With these origins, logical x maps to x - kMin + kMax and logical y to y - kMax + kMin; each
    // call must still return success.
    SetViewportOrgEx(dc, kMax, kMin, nullptr);
    SetWindowOrgEx(dc, kMin, kMax, nullptr);
    EXPECT_TRUE(PatBlt(dc, kMin, kMax, kMax, kMin, WHITENESS));
    EXPECT_TRUE(TextOutA(dc, kMax, kMin, "far", 3));
    RECT r{kMin, kMin, kMax, kMax};
    EXPECT_NE(DrawTextA(dc, "far", 3, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
    // The point maps to device (kMax, kMin), far outside the bitmap.
    EXPECT_EQ(GetPixel(dc, kMin, kMax), CLR_INVALID);
    HRGN rgn = CreateRectRgn(kMin, kMin, kMax, kMax);
    // Moving by kMax pushes the coordinates past the range of an int, and the call still reports
    // SIMPLEREGION.
    EXPECT_EQ(OffsetRgn(rgn, kMax, kMax), SIMPLEREGION);
    DeleteObject(rgn);
}

}  // namespace
