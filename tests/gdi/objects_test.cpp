// GDI objects and DCs: stock objects, selection rules, deletion, handle
// validation, object descriptions, device capabilities, palettes, fonts and
// the system colours.
#include "tests/gdi/gdi_fixture.h"

namespace {

using gditest::GdiTest;
using gditest::MemDc;

// The loop takes each stock id in turn. Each handle must be non-null and differ from every handle
// seen before it. DeleteObject must report success on it, yet asking for the same id again must
// return the same handle, so a stock object outlives deletion.
TEST_F(GdiTest, StockObjectsAreDistinctAndSurviveDeletion) {
    const int all[] = {WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH,  DKGRAY_BRUSH,   BLACK_BRUSH,    NULL_BRUSH,
                       WHITE_PEN,   BLACK_PEN,    NULL_PEN,    SYSTEM_FONT,    DEFAULT_GUI_FONT, ANSI_VAR_FONT,
                       DEFAULT_PALETTE};
    // Each new handle is compared against all earlier ones, which checks every pair among the 13
    // ids.
    std::vector<HGDIOBJ> seen;
    for (int i : all) {
        HGDIOBJ o = GetStockObject(i);
        ASSERT_NE(o, nullptr) << i;
        for (HGDIOBJ s : seen) EXPECT_NE(o, s) << i;
        seen.push_back(o);
        EXPECT_TRUE(DeleteObject(o)) << i;
        EXPECT_EQ(GetStockObject(i), o);
    }
    // HOLLOW_BRUSH and NULL_BRUSH must yield one handle. An id with no stock object, such as 99,
    // yields null.
    EXPECT_EQ(GetStockObject(HOLLOW_BRUSH), GetStockObject(NULL_BRUSH));
    EXPECT_EQ(GetStockObject(99), nullptr);
    // Each row pairs a stock brush id with the style and colour GetObjectA must report. The null
    // brush has no colour worth checking, so only its style is compared.
    struct Brush {
        int id;
        UINT style;
        COLORREF colour;
    } brushes[] = {{WHITE_BRUSH, BS_SOLID, RGB(255, 255, 255)}, {LTGRAY_BRUSH, BS_SOLID, RGB(192, 192, 192)},
                   {GRAY_BRUSH, BS_SOLID, RGB(128, 128, 128)},  {DKGRAY_BRUSH, BS_SOLID, RGB(64, 64, 64)},
                   {BLACK_BRUSH, BS_SOLID, RGB(0, 0, 0)},       {NULL_BRUSH, BS_NULL, 0}};
    for (const Brush& b : brushes) {
        LOGBRUSH lb{};
        // GetObjectA returns the bytes it wrote, so a full description must come back as exactly
        // sizeof lb.
        ASSERT_EQ(GetObjectA(GetStockObject(b.id), sizeof lb, &lb), int(sizeof lb));
        EXPECT_EQ(lb.lbStyle, b.style) << b.id;
        if (b.style == BS_SOLID) {
            EXPECT_EQ(lb.lbColor, b.colour) << b.id;
        }
    }
    LOGPEN lp{};
    GetObjectA(GetStockObject(WHITE_PEN), sizeof lp, &lp);
    EXPECT_EQ(lp.lopnColor, RGB(255, 255, 255));
    GetObjectA(GetStockObject(NULL_PEN), sizeof lp, &lp);
    EXPECT_EQ(lp.lopnStyle, UINT(PS_NULL));
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), DWORD(OBJ_PEN));
    EXPECT_EQ(GetObjectType(GetStockObject(SYSTEM_FONT)), DWORD(OBJ_FONT));
    EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_PALETTE)), DWORD(OBJ_PAL));
    // The default palette has 20 entries. Asking with a count of 0 and a null buffer returns that
    // count without copying. In the full read, entry 0 sums to 0 (black), entry 7 has red 192, and
    // entry 19 sums to 765 (white).
    PALETTEENTRY e[20];
    HPALETTE pal = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    ASSERT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 20u);
    ASSERT_EQ(GetPaletteEntries(pal, 0, 20, e), 20u);
    EXPECT_EQ(e[0].peRed + e[0].peGreen + e[0].peBlue, 0);
    EXPECT_EQ(e[7].peRed, 192);
    EXPECT_EQ(e[19].peRed + e[19].peGreen + e[19].peBlue, 3 * 255);
}

// A memory DC made without a reference DC starts with the stock white brush, black pen, system
// font and default palette. Its bitmap is 1 x 1 and monochrome, and its device caps describe that
// bitmap rather than the screen.
TEST_F(GdiTest, AMemoryDcStartsMonochromeOneByOne) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetObjectType(dc), DWORD(OBJ_MEMDC));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), GetStockObject(DEFAULT_PALETTE));
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(GetCurrentObject(dc, OBJ_BITMAP), sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1);
    // So a bitmap made compatible with it is monochrome, as on the platform.
    HBITMAP mono = CreateCompatibleBitmap(dc, 5, 3);
    GetObjectA(mono, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // A row is padded to whole 16-bit words: 5 one-bit pixels need 5 bits, which rounds up to 2
    // bytes.
    EXPECT_EQ(bm.bmWidthBytes, 2);
    // The screen DC comes from gdiinternal with no window, origin (0, 0) and one visible rectangle
    // covering the 800 x 600 screen that SetUp made. Bitmaps compatible with it are 32-bit.
    HDC screen = gdiinternal::CreateScreenDC(nullptr, {0, 0}, {{0, 0, 800, 600}});
    HBITMAP colour = CreateCompatibleBitmap(screen, 10, 7);
    GetObjectA(colour, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // 10 pixels of 4 bytes each make 40 bytes, already a whole number of words, so no padding is
    // added.
    EXPECT_EQ(bm.bmWidthBytes, 40);
    // Selecting a bitmap returns the default one. It is kept in first so it can be put back before
    // the bitmaps are deleted. From then on the DC's caps report the selected bitmap's depth and
    // size.
    HGDIOBJ first = SelectObject(dc, colour);
    EXPECT_EQ(GetObjectType(first), DWORD(OBJ_BITMAP));
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 10);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 7);
    // ...and one compatible with a colour memory DC is colour.
    HBITMAP colour2 = CreateCompatibleBitmap(dc, 2, 2);
    GetObjectA(colour2, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // Getting colour back as the displaced object confirms it was current. It has to leave the DC
    // before DeleteObject on it can succeed.
    EXPECT_EQ(SelectObject(dc, first), colour);
    // The three bitmaps are unselected by now, so they can be deleted in any order. TearDown only
    // checks that the live count returns to its value after SetUp.
    DeleteObject(colour2);
    DeleteObject(colour);
    DeleteObject(mono);
    EXPECT_TRUE(DeleteDC(dc));
    gdiinternal::ReleaseScreenDC(screen);
}

TEST_F(GdiTest, DeviceCapsOfTheScreen) {
    // The screen is resized from SetUp's 800 x 600 before the DC is made, so HORZRES and VERTRES
    // must report 1024 and 768.
    gdiinternal::SetScreenSize(1024, 768);
    HDC screen = gdiinternal::CreateScreenDC(nullptr, {0, 0}, {{0, 0, 1024, 768}});
    struct Cap {
        int index, value;
    } caps[] = {{HORZRES, 1024}, {VERTRES, 768}, {BITSPIXEL, 32},   {PLANES, 1},     {NUMCOLORS, -1},
                {SIZEPALETTE, 0}, {LOGPIXELSX, 96}, {LOGPIXELSY, 96}, {TECHNOLOGY, DT_RASDISPLAY}};
    // The expected values describe a 32-bit display with no palette: NUMCOLORS -1 and SIZEPALETTE
    // 0. RASTERCAPS must likewise lack RC_PALETTE while offering BitBlt and StretchDIB.
    for (const Cap& c : caps) EXPECT_EQ(GetDeviceCaps(screen, c.index), c.value) << c.index;
    const int raster = GetDeviceCaps(screen, RASTERCAPS);
    EXPECT_EQ(raster & RC_PALETTE, 0);
    EXPECT_NE(raster & RC_BITBLT, 0);
    EXPECT_NE(raster & RC_STRETCHDIB, 0);
    // A null DC yields 0 for HORZRES.
    EXPECT_EQ(GetDeviceCaps(nullptr, HORZRES), 0);
    gdiinternal::ReleaseScreenDC(screen);
}

// A bitmap selected into one memory DC must be refused by a second memory DC and by a screen DC.
// Each refusal must leave the other DC's own bitmap current.
TEST_F(GdiTest, ABitmapLivesInOneMemoryDcAtATime) {
    HBITMAP bm = CreateBitmap(4, 4, 1, 32, nullptr);
    HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
    HGDIOBJ oldA = SelectObject(a, bm);
    ASSERT_NE(oldA, nullptr);
    // The refusal shows as a null return.
    EXPECT_EQ(SelectObject(b, bm), nullptr);
    EXPECT_EQ(GetCurrentObject(b, OBJ_BITMAP), oldA) << "b keeps its own";
    // bm is already current in a, so reselecting it returns bm itself as the previous object.
    EXPECT_EQ(SelectObject(a, bm), bm) << "selecting again into the same DC is fine";
    HDC screen = gdiinternal::CreateScreenDC(nullptr, {0, 0}, {{0, 0, 10, 10}});
    EXPECT_EQ(SelectObject(screen, bm), nullptr) << "bitmaps go only into memory DCs";
    gdiinternal::ReleaseScreenDC(screen);
    // DeleteObject refuses bm while a holds it. It succeeds only after a has oldA back and b has
    // given bm up too.
    EXPECT_FALSE(DeleteObject(bm)) << "still selected";
    SelectObject(a, oldA);
    // Once a lets go, b can take bm, and what it gives back is its own default bitmap.
    HGDIOBJ oldB = SelectObject(b, bm);
    EXPECT_NE(oldB, nullptr);
    SelectObject(b, oldB);
    // The default bitmap may sit in any number of DCs.
    EXPECT_EQ(oldA, oldB);
    EXPECT_EQ(GetCurrentObject(a, OBJ_BITMAP), GetCurrentObject(b, OBJ_BITMAP));
    EXPECT_TRUE(DeleteObject(bm));
    DeleteDC(a);
    DeleteDC(b);
}

TEST_F(GdiTest, StaleAndGarbageHandlesFailCleanly) {
    // before is read after SetUp. The count must rise by exactly three for the brush, DC and
    // bitmap, then fall back once all three are freed.
    const size_t before = win32sim::LiveGdiObjects();
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(2, 2, 1, 32, nullptr);
    EXPECT_EQ(win32sim::LiveGdiObjects(), before + 3);
    HGDIOBJ old = SelectObject(dc, brush);
    // A selected brush cannot be deleted. Restoring old frees it for deletion, and a second
    // DeleteObject fails because the handle is now stale.
    EXPECT_FALSE(DeleteObject(brush)) << "still selected";
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(brush));
    // A stale brush can be neither selected nor described.
    EXPECT_EQ(SelectObject(dc, brush), nullptr);
    LOGBRUSH lb{};
    EXPECT_EQ(GetObjectA(brush, sizeof lb, &lb), 0);
    EXPECT_TRUE(DeleteDC(dc));
    // After DeleteDC the handle is stale. A second DeleteDC, pixel reads, blits, selection and
    // attribute setters must each return their own failure value: false, null or CLR_INVALID.
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
    EXPECT_FALSE(PatBlt(dc, 0, 0, 1, 1, BLACKNESS));
    EXPECT_EQ(SelectObject(dc, bm), nullptr);
    EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
    // bm was never selected, so deleting it here brings the count back to before.
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_EQ(win32sim::LiveGdiObjects(), before);
    // Each value is cast to a handle that was never issued. Every call must reject it, whether it
    // is passed as an object, as both sides of a BitBlt, or as the reference DC for
    // CreateCompatibleDC.
    for (uintptr_t garbage : {uintptr_t(1), uintptr_t(0x1234), uintptr_t(0xDEADBEEF), ~uintptr_t(0)}) {
        auto h = reinterpret_cast<HGDIOBJ>(garbage);
        EXPECT_FALSE(DeleteObject(h));
        EXPECT_EQ(GetObjectType(h), 0u);
        EXPECT_EQ(GetObjectA(h, sizeof lb, &lb), 0);
        EXPECT_FALSE(BitBlt(static_cast<HDC>(h), 0, 0, 1, 1, static_cast<HDC>(h), 0, 0, SRCCOPY));
        EXPECT_EQ(CreateCompatibleDC(static_cast<HDC>(h)), nullptr);
    }
    // A DC is not deleted by DeleteObject.
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(DeleteObject(other));
    // DeleteDC still succeeds here, which shows the refused DeleteObject left the DC alive.
    EXPECT_TRUE(DeleteDC(other));
}

// Brushes, a font and a bitmap are read back with GetObjectA, and each description must match what
// was given at creation.
TEST_F(GdiTest, ObjectDescriptions) {
    HBRUSH solid = CreateSolidBrush(RGB(1, 2, 3));
    LOGBRUSH lb{};
    // A size of 0 with a null buffer returns the size a full description needs. With a buffer, the
    // description is filled in and the bytes written are returned.
    EXPECT_EQ(GetObjectA(solid, 0, nullptr), int(sizeof(LOGBRUSH)));
    EXPECT_EQ(GetObjectA(solid, sizeof lb, &lb), int(sizeof lb));
    EXPECT_EQ(lb.lbStyle, BS_SOLID);
    EXPECT_EQ(lb.lbColor, RGB(1, 2, 3));
    // The braces follow LOGBRUSH field order: style, colour, hatch.
    LOGBRUSH want{BS_SOLID, RGB(7, 8, 9), 0};
    HBRUSH indirect = CreateBrushIndirect(&want);
    GetObjectA(indirect, sizeof lb, &lb);
    EXPECT_EQ(lb.lbColor, RGB(7, 8, 9));
    LOGBRUSH hollow{BS_HOLLOW, 0, 0};
    // A hollow brush asked for indirectly comes back as the stock null brush. That is why it is
    // not among the objects deleted at the end.
    EXPECT_EQ(CreateBrushIndirect(&hollow), GetStockObject(NULL_BRUSH));
    // The negative height is kept as given in lfHeight, and the face name is copied into the
    // LOGFONTA.
    HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, "Sans");
    LOGFONTA lf{};
    EXPECT_EQ(GetObjectA(font, sizeof lf, &lf), int(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -11);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_STREQ(lf.lfFaceName, "Sans");
    EXPECT_EQ(GetObjectType(font), DWORD(OBJ_FONT));
    BITMAP bm{};
    HBITMAP small = CreateBitmap(3, 2, 1, 32, nullptr);
    // With a 4-byte buffer, only 4 bytes are written and 4 is returned. Offering room for a
    // DIBSECTION with a null buffer still returns sizeof(BITMAP), the size of a plain bitmap's
    // description.
    EXPECT_EQ(GetObjectA(small, 4, &bm), 4) << "a short buffer gets what fits";
    EXPECT_EQ(GetObjectA(small, sizeof(DIBSECTION), nullptr), int(sizeof(BITMAP)));
    DeleteObject(small);
    DeleteObject(font);
    DeleteObject(indirect);
    DeleteObject(solid);
}

TEST_F(GdiTest, PalettesOnATrueColourDevice) {
    struct {
        LOGPALETTE lp;
        PALETTEENTRY more[2];
    } p{{0x300, 3, {{10, 20, 30, 0}}}, {{40, 50, 60, 0}, {70, 80, 90, PC_NOCOLLAPSE}}};
    HPALETTE pal = CreatePalette(&p.lp);
    ASSERT_NE(pal, nullptr);
    MemDc dc(2, 1, true, RGB(5, 5, 5));
    HPALETTE old = SelectPalette(dc, pal, FALSE);
    EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
    // On this 32-bit DC, realizing maps no entries, and the (5, 5, 5) fill reads back unchanged.
    EXPECT_EQ(RealizePalette(dc), 0u);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(5, 5, 5));
    EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 3u);
    PALETTEENTRY e[3] = {};
    // Starting at index 1 with room for 5, only indices 1 and 2 exist, so 2 entries land in e[0]
    // and e[1]. Starting at 3, which is past the end, copies nothing.
    EXPECT_EQ(GetPaletteEntries(pal, 1, 5, e), 2u);
    EXPECT_EQ(e[0].peRed, 40);
    EXPECT_EQ(e[1].peBlue, 90);
    EXPECT_EQ(e[1].peFlags, PC_NOCOLLAPSE);
    EXPECT_EQ(GetPaletteEntries(pal, 3, 1, e), 0u);
    // RGB(41, 49, 61) is one step from entry 1's (40, 50, 60) in each channel, so it is nearest to
    // index 1.
    EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(41, 49, 61)), 1u);
    EXPECT_FALSE(DeleteObject(pal)) << "selected";
    // SelectPalette returns the palette it displaces. Once the default is back in place, pal can
    // be deleted.
    EXPECT_EQ(SelectPalette(dc, old, FALSE), pal);
    EXPECT_TRUE(DeleteObject(pal));
}

// Each of indices 0 to 30 is checked against the table, both through GetSysColor and through the
// colour of GetSysColorBrush.
TEST_F(GdiTest, SystemColoursHaveTheClassicDefaults) {
    const COLORREF classic[31] = {
        RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
        RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
        RGB(255, 255, 255), RGB(0, 0, 0),       RGB(192, 192, 192), RGB(0, 0, 0),       RGB(255, 255, 225),
        RGB(180, 180, 180), RGB(0, 0, 128),     RGB(166, 202, 240), RGB(192, 192, 192), RGB(0, 0, 128),
        RGB(192, 192, 192)};
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(GetSysColor(i), classic[i]) << i;
        HBRUSH b = GetSysColorBrush(i);
        ASSERT_NE(b, nullptr);
        LOGBRUSH lb{};
        GetObjectA(b, sizeof lb, &lb);
        EXPECT_EQ(lb.lbColor, classic[i]) << i;
        EXPECT_TRUE(DeleteObject(b));
        EXPECT_EQ(GetObjectType(b), DWORD(OBJ_BRUSH)) << "system colour brushes ignore DeleteObject";
    }
    // COLOR_3DFACE and COLOR_BTNFACE must read the same colour.
    EXPECT_EQ(GetSysColor(COLOR_3DFACE), GetSysColor(COLOR_BTNFACE));
    // SetSysColors: the colour, its brush and the desktop of a new screen follow.
    const int which[2] = {COLOR_DESKTOP, COLOR_BTNFACE};
    const COLORREF now[2] = {RGB(1, 2, 3), RGB(4, 5, 6)};
    // which and now are parallel arrays: which[k] takes now[k].
    ASSERT_TRUE(SetSysColors(2, which, now));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(4, 5, 6));
    LOGBRUSH lb{};
    GetObjectA(GetSysColorBrush(COLOR_BTNFACE), sizeof lb, &lb);
    EXPECT_EQ(lb.lbColor, RGB(4, 5, 6));
    // A new screen is painted in the desktop colour, so its first pixel reads 0x010203, which is
    // RGB(1, 2, 3) in ScreenPixels' 0x00RRGGBB form.
    win32sim::ResetScreen(4, 4);
    EXPECT_EQ(gdiinternal::ScreenPixels({0, 0, 1, 1}), std::vector<uint32_t>({0x010203}));
    const COLORREF back[2] = {classic[COLOR_DESKTOP], classic[COLOR_BTNFACE]};
    // Putting the classic values back keeps the change from reaching later tests.
    SetSysColors(2, which, back);
    // Index 31 is past the end of the table, so it gets a null brush and a colour of 0.
    EXPECT_EQ(GetSysColorBrush(31), nullptr);
    EXPECT_EQ(GetSysColor(31), 0u);
}

// Each setter returns the previous value. The first calls therefore show a fresh DC's defaults:
// black text, white background, OPAQUE and TA_LEFT | TA_TOP.
TEST_F(GdiTest, AttributesReturnTheirPreviousValues) {
    MemDc dc(1, 1);
    EXPECT_EQ(SetTextColor(dc, RGB(1, 1, 1)), RGB(0, 0, 0));
    EXPECT_EQ(GetTextColor(dc), RGB(1, 1, 1));
    EXPECT_EQ(SetBkColor(dc, RGB(2, 2, 2)), RGB(255, 255, 255));
    EXPECT_EQ(GetBkColor(dc), RGB(2, 2, 2));
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    // A mode of 7 is rejected with 0, and the mode stays TRANSPARENT.
    EXPECT_EQ(SetBkMode(dc, 7), 0);
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    EXPECT_EQ(SetTextAlign(dc, TA_BASELINE | TA_CENTER), TA_LEFT | TA_TOP);
    EXPECT_EQ(GetTextAlign(dc), TA_BASELINE | TA_CENTER);
    POINT p{};
    EXPECT_TRUE(SetViewportOrgEx(dc, 3, 4, &p));
    // p receives the origin before the offset, (3, 4). The new origin is (4, 5).
    EXPECT_TRUE(OffsetViewportOrgEx(dc, 1, 1, &p));
    EXPECT_EQ(p.x, 3);
    EXPECT_TRUE(SetWindowOrgEx(dc, 10, 0, nullptr));
    POINT pts[1] = {{10, 0}};
    // With window origin (10, 0) and viewport origin (4, 5), logical (10, 0) maps to (10 - 10 + 4,
    // 0 - 0 + 5) = (4, 5). DPtoLP maps it back to x 10.
    LPtoDP(dc, pts, 1);
    EXPECT_EQ(pts[0].x, 4);
    EXPECT_EQ(pts[0].y, 5);
    DPtoLP(dc, pts, 1);
    EXPECT_EQ(pts[0].x, 10);
}

}  // namespace

namespace {

using gditest::GdiTest;
using gditest::MemDc;

// SaveDC returns the depth of the saved-state stack, starting at 1. RestoreDC(-1) returns to the
// latest state. RestoreDC(1) returns to the first one and leaves nothing saved.
TEST_F(GdiTest, SaveDcAndRestoreDc) {
    MemDc dc(4, 1);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    EXPECT_EQ(SaveDC(dc), 1);
    HGDIOBJ original = SelectObject(dc, red);
    SetTextColor(dc, RGB(1, 1, 1));
    // The clip to pixel (0, 0) comes after the first save. It is therefore in state 2 but not in
    // state 1.
    IntersectClipRect(dc, 0, 0, 1, 1);
    EXPECT_EQ(SaveDC(dc), 2);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    SetTextColor(dc, RGB(2, 2, 2));
    // red is no longer current, but saved state 2 still holds it, so deletion is refused.
    EXPECT_FALSE(DeleteObject(red)) << "held by a saved state";
    ASSERT_TRUE(RestoreDC(dc, -1));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), red);
    EXPECT_EQ(GetTextColor(dc), RGB(1, 1, 1));
    EXPECT_EQ(GetPixel(dc, 1, 0), CLR_INVALID) << "the clip came back too";
    ASSERT_TRUE(RestoreDC(dc, 1));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), original);
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    // Back at state 1 the clip is gone, and (1, 0) reads the white MemDc fill.
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 255, 255));
    EXPECT_FALSE(RestoreDC(dc, 1)) << "nothing saved any more";
    EXPECT_FALSE(RestoreDC(dc, -1));
    // The saves and restores never touched the bitmap, so MemDc's destructor still finds its own
    // bitmap selected.
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), dc.bitmap());
    EXPECT_TRUE(DeleteObject(red));
    // A DC deleted with states still saved lets go of their objects.
    HDC other = CreateCompatibleDC(nullptr);
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    HGDIOBJ oldPen = SelectObject(other, pen);
    // After oldPen is reselected, only the saved state holds pen. DeleteDC has to let go of it for
    // the pen's deletion to succeed.
    SaveDC(other);
    SelectObject(other, oldPen);
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteObject(pen));
}

}  // namespace
