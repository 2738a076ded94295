// Raster operations: every ROP3 code, the named ones, colour conversions
// between monochrome and colour, pattern alignment and stretching.
#include "tests/gdi/gdi_fixture.h"

namespace {

using gditest::GdiTest;
using gditest::MemDc;

constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);

uint8_t Reverse(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b >> i & 1) r |= uint8_t(0x80 >> i);
    return r;
}

// Red holds P=F0, S=CC, D=AA: bit i of each meets the combination whose
// index is i, so the result's red byte is the code itself. Green holds the
// complements (index 7 - i: the code bit-reversed). Blue holds P=FF, S=00,
// D=FF: every bit is combination 5.
constexpr COLORREF kPat = RGB(0xF0, 0x0F, 0xFF), kSrc = RGB(0xCC, 0x33, 0x00), kDst = RGB(0xAA, 0x55, 0xFF);

COLORREF Expected(uint8_t code) {
    return RGB(code, Reverse(code), (code >> 5 & 1) ? 0xFF : 0x00);
}

TEST_F(GdiTest, EveryRop3CodeThroughBitBlt) {
    MemDc src(1, 1, true, kSrc), dst(1, 1);
    HBRUSH brush = CreateSolidBrush(kPat);
    HGDIOBJ old = SelectObject(dst, brush);
    for (int code = 0; code < 256; ++code) {
        SetPixel(dst, 0, 0, kDst);
        const DWORD rop = DWORD(code) << 16;  // low word: the platform's parse hint, unused
        ASSERT_TRUE(BitBlt(dst, 0, 0, 1, 1, src, 0, 0, rop));
        EXPECT_EQ(GetPixel(dst, 0, 0), Expected(uint8_t(code))) << "code " << code;
    }
    SelectObject(dst, old);
    DeleteObject(brush);
}

TEST_F(GdiTest, NamedRasterOperations) {
    // P = F0, S = CC, D = AA in every channel; results worked out bit by bit.
    const COLORREF p = RGB(0xF0, 0xF0, 0xF0), s = RGB(0xCC, 0xCC, 0xCC), d = RGB(0xAA, 0xAA, 0xAA);
    struct Case {
        const char* name;
        DWORD rop;
        uint8_t result;
    } cases[] = {
        {"SRCCOPY", SRCCOPY, 0xCC},         {"SRCPAINT", SRCPAINT, 0xEE},      // S | D
        {"SRCAND", SRCAND, 0x88},           {"SRCINVERT", SRCINVERT, 0x66},    // S & D, S ^ D
        {"SRCERASE", SRCERASE, 0x44},       {"NOTSRCCOPY", NOTSRCCOPY, 0x33},  // S & ~D, ~S
        {"NOTSRCERASE", NOTSRCERASE, 0x11},                                    // ~(S | D)
        {"MERGECOPY", MERGECOPY, 0xC0},                                        // P & S
        {"MERGEPAINT", MERGEPAINT, 0xBB},                                      // ~S | D
        {"PATCOPY", PATCOPY, 0xF0},         {"PATPAINT", PATPAINT, 0xFB},      // P, P | ~S | D
        {"PATINVERT", PATINVERT, 0x5A},     {"DSTINVERT", DSTINVERT, 0x55},    // P ^ D, ~D
        {"BLACKNESS", BLACKNESS, 0x00},     {"WHITENESS", WHITENESS, 0xFF},
        {"PSDPxax", 0xB8074A, 0xB8},  // ((D ^ P) & S) ^ P = (5A & CC) ^ F0
        {"DSPDxax", 0xE20746, 0xE2},  // ((P ^ D) & S) ^ D = (5A & CC) ^ AA
    };
    MemDc src(2, 1, true, s), dst(2, 1);
    HBRUSH brush = CreateSolidBrush(p);
    HGDIOBJ old = SelectObject(dst, brush);
    for (const Case& c : cases) {
        dst.Fill(d);
        ASSERT_TRUE(BitBlt(dst, 1, 0, 1, 1, src, 0, 0, c.rop)) << c.name;
        EXPECT_EQ(GetPixel(dst, 1, 0), RGB(c.result, c.result, c.result)) << c.name;
        EXPECT_EQ(GetPixel(dst, 0, 0), d) << c.name << " outside the rectangle";
    }
    SelectObject(dst, old);
    DeleteObject(brush);
}

TEST_F(GdiTest, PatBltTakesOnlyOperationsWithoutSource) {
    MemDc dst(4, 1, true, RGB(0xAA, 0xAA, 0xAA));
    HBRUSH brush = CreateSolidBrush(RGB(0xF0, 0xF0, 0xF0));
    HGDIOBJ old = SelectObject(dst, brush);
    EXPECT_FALSE(PatBlt(dst, 0, 0, 1, 1, SRCCOPY));
    EXPECT_TRUE(PatBlt(dst, 0, 0, 1, 1, PATINVERT));
    EXPECT_TRUE(PatBlt(dst, 2, 0, -1, 1, DSTINVERT));  // negative width: the column left of x
    EXPECT_TRUE(PatBlt(dst, 3, 0, 1, 1, 0x0A0329));   // DPna: D & ~P = AA & 0F
    EXPECT_EQ(GetPixel(dst, 0, 0), RGB(0x5A, 0x5A, 0x5A));
    EXPECT_EQ(GetPixel(dst, 1, 0), RGB(0x55, 0x55, 0x55));
    EXPECT_EQ(GetPixel(dst, 2, 0), RGB(0xAA, 0xAA, 0xAA));
    EXPECT_EQ(GetPixel(dst, 3, 0), RGB(0x0A, 0x0A, 0x0A));
    // A null brush paints nothing with a pattern operation.
    SelectObject(dst, GetStockObject(NULL_BRUSH));
    EXPECT_TRUE(PatBlt(dst, 0, 0, 4, 1, PATCOPY));
    EXPECT_EQ(GetPixel(dst, 3, 0), RGB(0x0A, 0x0A, 0x0A));
    SelectObject(dst, old);
    DeleteObject(brush);
}

TEST_F(GdiTest, MonochromeSourceOntoColourUsesTheDestinationTextAndBackground) {
    const BYTE bits[2] = {0x50, 0x00};  // 0 1 0 1 (one word a row)
    HBITMAP mono = CreateBitmap(4, 1, 1, 1, bits);
    HDC src = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(src, mono);
    SetTextColor(src, RGB(9, 9, 9));  // the source DC's colours play no part
    SetBkColor(src, RGB(8, 8, 8));
    MemDc dst(4, 1, true, RGB(1, 2, 3));
    SetTextColor(dst, RGB(255, 0, 0));
    SetBkColor(dst, RGB(0, 0, 255));
    ASSERT_TRUE(BitBlt(dst, 0, 0, 4, 1, src, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(dst, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dst, 1, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dst, 2, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dst, 3, 0), RGB(0, 0, 255));
    // Converted before the operation: SRCINVERT of blue onto (1, 2, 3).
    dst.Fill(RGB(1, 2, 3));
    ASSERT_TRUE(BitBlt(dst, 0, 0, 2, 1, src, 0, 0, SRCINVERT));
    EXPECT_EQ(GetPixel(dst, 0, 0), RGB(254, 2, 3));
    EXPECT_EQ(GetPixel(dst, 1, 0), RGB(1, 2, 252));
    SelectObject(src, old);
    DeleteObject(mono);
    DeleteDC(src);
}

TEST_F(GdiTest, ColourSourceOntoMonochromeIsWhiteWhereItMatchesTheSourceBackground) {
    MemDc src(4, 1, true);
    SetPixel(src, 0, 0, RGB(10, 20, 30));
    SetPixel(src, 1, 0, RGB(255, 255, 255));
    SetPixel(src, 2, 0, RGB(10, 20, 30));
    SetPixel(src, 3, 0, RGB(0, 0, 0));
    SetBkColor(src, RGB(10, 20, 30));
    MemDc dst(4, 1, false, kBlack);
    SetBkColor(dst, RGB(255, 255, 255));  // the destination's colours play no part
    SetTextColor(dst, RGB(255, 255, 255));
    ASSERT_TRUE(BitBlt(dst, 0, 0, 4, 1, src, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.Art(kWhite, kBlack), std::vector<std::string>({"#.#."}));
}

TEST_F(GdiTest, ColoursOnAMonochromeBitmapTakeTheNearerOfBlackAndWhite) {
    // Nearer to white once r + g + b passes 3 * 255 / 2 = 382.5.
    MemDc dst(6, 1, false, kBlack);
    EXPECT_EQ(SetPixel(dst, 0, 0, RGB(200, 200, 200)), kWhite);
    EXPECT_EQ(SetPixel(dst, 1, 0, RGB(100, 100, 100)), kBlack);
    EXPECT_EQ(SetPixel(dst, 2, 0, RGB(255, 128, 0)), kWhite);  // 383
    EXPECT_EQ(GetPixel(dst, 2, 0), kWhite);
    HBRUSH light = CreateSolidBrush(RGB(255, 0, 129));  // 384
    HBRUSH dark = CreateSolidBrush(RGB(255, 0, 127));   // 382
    RECT a{3, 0, 4, 1}, b{4, 0, 6, 1};
    FillRect(dst, &a, light);
    FillRect(dst, &b, dark);
    EXPECT_EQ(dst.Art(kWhite, kBlack), std::vector<std::string>({"#.##.."}));
    DeleteObject(light);
    DeleteObject(dark);
}

TEST_F(GdiTest, MonochromeToMonochromeCopiesBits) {
    const BYTE bits[4] = {0xA0, 0, 0x50, 0};  // rows 1010, 0101
    HBITMAP mono = CreateBitmap(4, 2, 1, 1, bits);
    HDC src = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(src, mono);
    MemDc dst(4, 2, false, kBlack);
    SetTextColor(dst, RGB(255, 255, 255));  // no colour mapping between monochrome surfaces
    SetBkColor(dst, RGB(0, 0, 0));
    ASSERT_TRUE(BitBlt(dst, 0, 0, 4, 2, src, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.Art(kWhite, kBlack), std::vector<std::string>({"#.#.", ".#.#"}));
    ASSERT_TRUE(BitBlt(dst, 0, 0, 4, 2, src, 0, 0, NOTSRCCOPY));
    EXPECT_EQ(dst.Art(kWhite, kBlack), std::vector<std::string>({".#.#", "#.#."}));
    SelectObject(src, old);
    DeleteObject(mono);
    DeleteDC(src);
}

// 8 x 8 monochrome pattern, black only at (0, 0).
HBRUSH DotBrush() {
    BYTE bits[16];
    for (int i = 0; i < 16; i += 2) bits[i] = 0xFF, bits[i + 1] = 0;
    bits[0] = 0x7F;
    HBITMAP bm = CreateBitmap(8, 8, 1, 1, bits);
    HBRUSH b = CreatePatternBrush(bm);
    DeleteObject(bm);  // the brush keeps its own copy
    return b;
}

TEST_F(GdiTest, MonochromePatternUsesTextAndBackgroundAndAlignsToDeviceCoordinates) {
    MemDc dst(20, 20, true, RGB(1, 1, 1));
    HBRUSH dot = DotBrush();
    HGDIOBJ old = SelectObject(dst, dot);
    SetTextColor(dst, RGB(255, 0, 0));
    SetBkColor(dst, RGB(0, 255, 0));
    ASSERT_TRUE(PatBlt(dst, 3, 5, 14, 12, PATCOPY));  // [3, 17) x [5, 17)
    auto at = [&](int x, int y) { return GetPixel(dst, x, y); };
    EXPECT_EQ(at(8, 8), RGB(255, 0, 0));  // device multiples of 8, not the rectangle's corner
    EXPECT_EQ(at(16, 16), RGB(255, 0, 0));
    EXPECT_EQ(at(16, 8), RGB(255, 0, 0));
    EXPECT_EQ(at(3, 5), RGB(0, 255, 0));
    EXPECT_EQ(at(9, 8), RGB(0, 255, 0));
    EXPECT_EQ(at(0, 0), RGB(1, 1, 1));  // outside
    EXPECT_EQ(at(17, 16), RGB(1, 1, 1));
    // The brush origin moves the pattern's (0, 0).
    POINT prev{};
    SetBrushOrgEx(dst, 2, 1, &prev);
    EXPECT_EQ(prev.x, 0);
    ASSERT_TRUE(PatBlt(dst, 0, 0, 20, 20, PATCOPY));
    EXPECT_EQ(at(2, 1), RGB(255, 0, 0));
    EXPECT_EQ(at(10, 9), RGB(255, 0, 0));
    EXPECT_EQ(at(10, 17), RGB(255, 0, 0));
    EXPECT_EQ(at(8, 8), RGB(0, 255, 0));
    EXPECT_EQ(at(3, 1), RGB(0, 255, 0));
    // A viewport origin moves logical coordinates, not the pattern.
    SetBrushOrgEx(dst, 0, 0, nullptr);
    SetViewportOrgEx(dst, 3, 0, nullptr);
    ASSERT_TRUE(PatBlt(dst, 0, 0, 10, 10, PATCOPY));  // device [3, 13)
    SetViewportOrgEx(dst, 0, 0, nullptr);
    EXPECT_EQ(at(8, 0), RGB(255, 0, 0));
    EXPECT_EQ(at(3, 0), RGB(0, 255, 0));
    SelectObject(dst, old);
    DeleteObject(dot);
}

TEST_F(GdiTest, PatternOnAScreenDcAlignsToTheDcOrigin) {
    HDC screen = gdiinternal::CreateScreenDC(nullptr, {100, 50}, {{0, 0, 800, 600}});
    HBRUSH dot = DotBrush();
    HGDIOBJ old = SelectObject(screen, dot);
    SetTextColor(screen, RGB(0, 0, 0));
    SetBkColor(screen, RGB(255, 255, 255));
    ASSERT_TRUE(PatBlt(screen, 0, 0, 16, 16, PATCOPY));
    const std::vector<uint32_t> px = gdiinternal::ScreenPixels({100, 50, 116, 66});
    ASSERT_EQ(px.size(), 256u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(px[y * 16 + x], (x % 8 == 0 && y % 8 == 0) ? 0x000000u : 0xFFFFFFu) << x << "," << y;
    SelectObject(screen, old);
    DeleteObject(dot);
    gdiinternal::ReleaseScreenDC(screen);
}

TEST_F(GdiTest, ColourPatternBrushKeepsItsCopy) {
    MemDc pat(8, 8, true, RGB(0, 0, 200));
    SetPixel(pat, 1, 0, RGB(200, 0, 0));
    HBRUSH b = CreatePatternBrush(pat.bitmap());
    pat.Fill(RGB(0, 200, 0));  // later drawing on the bitmap does not reach the brush
    MemDc dst(9, 1, true);
    RECT r{0, 0, 9, 1};
    FillRect(dst, &r, b);
    EXPECT_EQ(GetPixel(dst, 0, 0), RGB(0, 0, 200));
    EXPECT_EQ(GetPixel(dst, 1, 0), RGB(200, 0, 0));
    EXPECT_EQ(GetPixel(dst, 8, 0), RGB(0, 0, 200));
    LOGBRUSH lb{};
    ASSERT_EQ(GetObjectA(b, sizeof lb, &lb), int(sizeof lb));
    EXPECT_EQ(lb.lbStyle, BS_PATTERN);
    DeleteObject(b);
}

TEST_F(GdiTest, StretchBltSamplesNearestAndMirrors) {
    MemDc src(2, 2, true);
    SetPixel(src, 0, 0, RGB(1, 0, 0));
    SetPixel(src, 1, 0, RGB(2, 0, 0));
    SetPixel(src, 0, 1, RGB(3, 0, 0));
    SetPixel(src, 1, 1, RGB(4, 0, 0));
    MemDc dst(4, 4, true);
    ASSERT_TRUE(StretchBlt(dst, 0, 0, 4, 4, src, 0, 0, 2, 2, SRCCOPY));
    const COLORREF a = RGB(1, 0, 0), b = RGB(2, 0, 0), c = RGB(3, 0, 0), d = RGB(4, 0, 0);
    const COLORREF doubled[4][4] = {{a, a, b, b}, {a, a, b, b}, {c, c, d, d}, {c, c, d, d}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(dst, x, y), doubled[y][x]) << x << "," << y;
    // A negative destination width mirrors: the columns [0, 4) counted back from 4.
    ASSERT_TRUE(StretchBlt(dst, 4, 0, -4, 2, src, 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(dst, 0, 0), b);
    EXPECT_EQ(GetPixel(dst, 1, 1), b);
    EXPECT_EQ(GetPixel(dst, 2, 0), a);
    EXPECT_EQ(GetPixel(dst, 3, 1), a);
    // Shrinking takes every other pixel, starting with the first.
    MemDc one(1, 1, true);
    ASSERT_TRUE(StretchBlt(one, 0, 0, 1, 1, src, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(one, 0, 0), a);
}

TEST_F(GdiTest, BitBltClipsToTheSourceAndHandlesOverlap) {
    MemDc dst(5, 1, true);
    for (int x = 0; x < 5; ++x) SetPixel(dst, x, 0, RGB(x, 0, 0));
    // Overlapping copy to the right within one bitmap, as scrolling does.
    ASSERT_TRUE(BitBlt(dst, 1, 0, 4, 1, dst, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(dst, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dst, 4, 0), RGB(3, 0, 0));
    // Pixels with no source behind them are left alone.
    MemDc src(2, 1, true, RGB(9, 9, 9));
    ASSERT_TRUE(BitBlt(dst, 0, 0, 5, 1, src, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(dst, 1, 0), RGB(9, 9, 9));
    EXPECT_EQ(GetPixel(dst, 2, 0), RGB(1, 0, 0));
    // A missing source fails when the operation needs one, not otherwise.
    EXPECT_FALSE(BitBlt(dst, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
    EXPECT_TRUE(BitBlt(dst, 0, 0, 1, 1, nullptr, 0, 0, BLACKNESS));
    EXPECT_EQ(GetPixel(dst, 0, 0), RGB(0, 0, 0));
}

}  // namespace
