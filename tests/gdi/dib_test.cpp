// Device-independent bitmaps: painting them (SetDIBitsToDevice,
// StretchDIBits), making bitmaps of them, DIB sections and the transfers.
#include <cstring>

#include "tests/gdi/gdi_fixture.h"

namespace {

using gditest::GdiTest;
using gditest::MemDc;

// kOdd matches table entry 3 in Indexed, so an odd colour shows exactly which index or bytes were
// read.
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255), kOdd = RGB(10, 20, 30),
                   kWhite = RGB(255, 255, 255);

// A header followed by room for a full 256-entry table, so any table of 8 bits or fewer fits when
// the whole thing is read as a BITMAPINFO.
struct Info {
    BITMAPINFOHEADER h;
    RGBQUAD colours[256];
};

// Info is value-initialised, so biClrUsed, biSizeImage and the table start at zero; a negative h
// asks for a top-down DIB.
Info Header(int w, int h, int bpp) {
    Info i{};
    i.h.biSize = sizeof(BITMAPINFOHEADER);
    i.h.biWidth = w;
    i.h.biHeight = h;
    i.h.biPlanes = 1;
    i.h.biBitCount = static_cast<WORD>(bpp);
    i.h.biCompression = BI_RGB;
    return i;
}

// Table: 0 red, 1 green, 2 blue, 3 (10, 20, 30).
Info Indexed(int w, int h, int bpp) {
    // RGBQUAD is laid out blue, green, red, reserved, so {0, 0, 255, 0} is red; biClrUsed = 4
    // limits the table to these four entries.
    Info i = Header(w, h, bpp);
    i.colours[0] = {0, 0, 255, 0};
    i.colours[1] = {0, 255, 0, 0};
    i.colours[2] = {255, 0, 0, 0};
    i.colours[3] = {30, 20, 10, 0};
    i.h.biClrUsed = 4;
    return i;
}

// This cast works because Info puts the header first and the colour table right after it, the same
// order as BITMAPINFO.
const BITMAPINFO* Bmi(const Info& i) { return reinterpret_cast<const BITMAPINFO*>(&i); }

// 3 x 2, rows padded to 4 bytes. In memory order: {2, 1, 0}, {0, 3, 1}.
const BYTE k8[8] = {2, 1, 0, 0, 0, 3, 1, 0};
// 2 x 2, 24-bit, rows padded to 8 bytes. In memory order: {red, green}, {blue, odd}.
const BYTE k24[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 30, 20, 10, 0, 0};

// Reads n pixels going right from (x, y), for comparison with a whole row of expected colours at
// once.
std::vector<COLORREF> Row(HDC dc, int x, int y, int n) {
    std::vector<COLORREF> r;
    for (int i = 0; i < n; ++i) r.push_back(GetPixel(dc, x + i, y));
    return r;
}
using Colours = std::vector<COLORREF>;

TEST_F(GdiTest, SetDIBitsToDeviceBothWaysUp) {
    struct Case {
        const char* name;
        int bpp, height;
        const BYTE* bits;
        Colours top, bottom;
    } cases[] = {
        // Bottom-up: the second row in memory is the top of the picture.
        {"8-bit bottom-up", 8, 2, k8, {kRed, kOdd, kGreen}, {kBlue, kGreen, kRed}},
        {"8-bit top-down", 8, -2, k8, {kBlue, kGreen, kRed}, {kRed, kOdd, kGreen}},
        {"24-bit bottom-up", 24, 2, k24, {kBlue, kOdd}, {kRed, kGreen}},
        {"24-bit top-down", 24, -2, k24, {kRed, kGreen}, {kBlue, kOdd}},
    };
    for (const Case& c : cases) {
        // The 8-bit data k8 is 3 pixels wide and the 24-bit data k24 is 2, and each case uses the
        // matching width.
        const int w = c.bpp == 8 ? 3 : 2;
        Info info = Indexed(w, c.height, c.bpp);
        MemDc dc(5, 4, true);
        // The picture goes to (1, 1), w by 2, from scan 0 with 2 scans; the call returns the
        // number of scans painted.
        EXPECT_EQ(SetDIBitsToDevice(dc, 1, 1, w, 2, 0, 0, 0, 2, c.bits, Bmi(info), DIB_RGB_COLORS), 2) << c.name;
        EXPECT_EQ(Row(dc, 1, 1, w), c.top) << c.name;
        EXPECT_EQ(Row(dc, 1, 2, w), c.bottom) << c.name;
        // The pixels left of, below and right of the painted block keep the DC's white.
        EXPECT_EQ(GetPixel(dc, 0, 1), kWhite) << c.name;
        EXPECT_EQ(GetPixel(dc, 1, 3), kWhite) << c.name;
        EXPECT_EQ(GetPixel(dc, w + 1, 1), kWhite) << c.name;
    }
}

// A bitmap file read whole into memory: its header lies 14 bytes in, off
// every 4-byte boundary, and is painted from there.
TEST_F(GdiTest, HeaderStraightFromABitmapFile) {
    Info info = Indexed(2, 2, 24);
    // A uint32_t buffer makes the start 4-byte aligned, so the header at byte 14 is off alignment;
    // (14 + 40 + 16) / 4 + 1 gives 18 words, 72 bytes.
    std::vector<uint32_t> file((14 + sizeof(BITMAPINFOHEADER) + sizeof k24) / 4 + 1);
    auto* bytes = reinterpret_cast<uint8_t*>(file.data());
    std::memcpy(bytes + 14, &info.h, sizeof info.h);
    std::memcpy(bytes + 14 + sizeof info.h, k24, sizeof k24);
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(bytes + 14);
    MemDc dc(4, 4, true);
    // The DIB is bottom-up, so the top destination row comes from the second row in memory: blue,
    // odd.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, bytes + 14 + sizeof info.h, bmi, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(Row(dc, 0, 0, 2), (Colours{kBlue, kOdd}));
    void* bits = nullptr;
    // A DIB section must also accept the unaligned header.
    HBITMAP section = CreateDIBSection(dc, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(section, nullptr);
    DeleteObject(section);
}

TEST_F(GdiTest, SetDIBitsToDeviceSourceOffsetAndBands) {
    // A 1 x 4 bottom-up DIB whose scan s has colour index s.
    Info info = Indexed(1, 4, 8);
    const BYTE scans12[8] = {1, 0, 0, 0, 2, 0, 0, 0};  // only scans 1 and 2 are given
    MemDc dc(1, 4, true);
    // The arguments are source (0, 0), start scan 1 and 2 lines, so the bits hold only scans 1 and
    // 2; scans 0 and 3 are not supplied, and their rows stay white.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 1, 4, 0, 0, 1, 2, scans12, Bmi(info), DIB_RGB_COLORS), 2);
    // Destination row i shows scan 3 - i.
    EXPECT_EQ(Row(dc, 0, 0, 1)[0], kWhite);
    EXPECT_EQ(Row(dc, 0, 1, 1)[0], kBlue);
    EXPECT_EQ(Row(dc, 0, 2, 1)[0], kGreen);
    EXPECT_EQ(Row(dc, 0, 3, 1)[0], kWhite);
    // Source y counts from the bottom: (0, 1) with height 2 is scans 1 and 2.
    const BYTE all[16] = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    MemDc two(1, 2, true);
    // The source y of 1 and height 2 select scans 1 and 2, so the top row shows scan 2 (blue) and
    // the next shows scan 1 (green); all 4 scans supplied are counted.
    EXPECT_EQ(SetDIBitsToDevice(two, 0, 0, 1, 2, 0, 1, 0, 4, all, Bmi(info), DIB_RGB_COLORS), 4);
    EXPECT_EQ(GetPixel(two, 0, 0), kBlue);
    EXPECT_EQ(GetPixel(two, 0, 1), kGreen);
    // Palette-index tables are refused.
    EXPECT_EQ(SetDIBitsToDevice(two, 0, 0, 1, 2, 0, 0, 0, 4, all, Bmi(info), DIB_PAL_COLORS), 0);
}

TEST_F(GdiTest, SetDIBitsToDeviceOneAndFourBitTablesAndThirtyTwoBit) {
    Info one = Indexed(8, 1, 1);
    // With only two entries, bit 0 is red and bit 1 is green.
    one.h.biClrUsed = 2;
    // Pixels are read from the most significant bit first, so 0xA5 gives indexes 1 0 1 0 0 1 0 1:
    // green, red, green and so on.
    const BYTE bits1[4] = {0xA5, 0, 0, 0};  // 1 0 1 0 0 1 0 1
    MemDc dc(8, 3, true);
    SetDIBitsToDevice(dc, 0, 0, 8, 1, 0, 0, 0, 1, bits1, Bmi(one), DIB_RGB_COLORS);
    EXPECT_EQ(Row(dc, 0, 0, 8), Colours({kGreen, kRed, kGreen, kRed, kRed, kGreen, kRed, kGreen}));
    Info four = Indexed(3, 1, 4);
    // The high nibble holds the left pixel, so 0x23 0x10 gives indexes 2, 3, 1.
    const BYTE bits4[4] = {0x23, 0x10, 0, 0};  // 2 3 1
    SetDIBitsToDevice(dc, 0, 1, 3, 1, 0, 0, 0, 1, bits4, Bmi(four), DIB_RGB_COLORS);
    EXPECT_EQ(Row(dc, 0, 1, 3), Colours({kBlue, kOdd, kGreen}));
    Info full = Header(2, 1, 32);
    // Each pixel is blue, green, red, x; the 0xFF in the fourth byte of the first pixel must not
    // change its colour.
    const BYTE bits32[8] = {30, 20, 10, 0xFF, 0, 0, 255, 0};
    SetDIBitsToDevice(dc, 0, 2, 2, 1, 0, 0, 0, 1, bits32, Bmi(full), DIB_RGB_COLORS);
    EXPECT_EQ(Row(dc, 0, 2, 2), Colours({kOdd, kRed}));
}

TEST_F(GdiTest, StretchDIBitsBothWaysUpScaledAndMirrored) {
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        Info info = Header(2, topDown ? -2 : 2, 24);
        // The picture's top row is red green when top-down, blue odd when bottom-up.
        const COLORREF tl = topDown ? kRed : kBlue, tr = topDown ? kGreen : kOdd;
        const COLORREF bl = topDown ? kBlue : kRed, br = topDown ? kOdd : kGreen;
        MemDc dc(4, 4, true);
        // Scaling 2 x 2 up to 4 x 4 doubles each source pixel in both directions.
        EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 2, 2, k24, Bmi(info), DIB_RGB_COLORS, SRCCOPY), 2);
        EXPECT_EQ(Row(dc, 0, 0, 4), Colours({tl, tl, tr, tr}));
        EXPECT_EQ(Row(dc, 0, 1, 4), Colours({tl, tl, tr, tr}));
        EXPECT_EQ(Row(dc, 0, 3, 4), Colours({bl, bl, br, br}));
        // A negative destination height turns it upside down: rows [0, 2) counted back from 2.
        EXPECT_NE(StretchDIBits(dc, 0, 2, 2, -2, 0, 0, 2, 2, k24, Bmi(info), DIB_RGB_COLORS, SRCCOPY), 0);
        EXPECT_EQ(Row(dc, 0, 0, 2), Colours({bl, br}));
        EXPECT_EQ(Row(dc, 0, 1, 2), Colours({tl, tr}));
        // One pixel: source (1, 0) is the bottom row of a bottom-up DIB, the top of a top-down one.
        MemDc one(1, 1, true);
        StretchDIBits(one, 0, 0, 1, 1, 1, 0, 1, 1, k24, Bmi(info), DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(GetPixel(one, 0, 0), topDown ? tr : br);
    }
}

TEST_F(GdiTest, StretchDIBitsOfAnEightBitDibWithOtherOperations) {
    Info info = Indexed(3, -2, 8);  // top row 2 1 0, bottom row 0 3 1
    MemDc dc(6, 2, true, RGB(0x0F, 0x0F, 0x0F));
    // SRCINVERT XORs with the 0x0F background; the top row 2 1 0 is blue, green, red, each drawn
    // twice, so blue becomes (0x0F, 0x0F, 0xF0).
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 6, 2, 0, 0, 3, 2, k8, Bmi(info), DIB_RGB_COLORS, SRCINVERT), 2);
    EXPECT_EQ(Row(dc, 0, 0, 6), Colours({RGB(0x0F, 0x0F, 0xF0), RGB(0x0F, 0x0F, 0xF0), RGB(0x0F, 0xF0, 0x0F),
                                         RGB(0x0F, 0xF0, 0x0F), RGB(0xF0, 0x0F, 0x0F), RGB(0xF0, 0x0F, 0x0F)}));
    // Mirrored sideways by a negative source width.
    StretchDIBits(dc, 0, 0, 3, 1, 3, 0, -3, 1, k8, Bmi(info), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(Row(dc, 0, 0, 3), Colours({kRed, kGreen, kBlue}));
    // Every stretch mode is taken; the default is BLACKONWHITE.
    EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
    EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), COLORONCOLOR);
    EXPECT_EQ(SetStretchBltMode(dc, WHITEONBLACK), HALFTONE);
    // 0 is rejected with a return of 0, and the mode stays WHITEONBLACK.
    EXPECT_EQ(SetStretchBltMode(dc, 0), 0);
    EXPECT_EQ(GetStretchBltMode(dc), WHITEONBLACK);
}

TEST_F(GdiTest, CreateDIBitmapFromEachDepth) {
    HDC screen = gdiinternal::CreateScreenDC(nullptr, {0, 0}, {{0, 0, 800, 600}});
    HDC mem = CreateCompatibleDC(screen);
    struct Case {
        int bpp, w;
        std::vector<BYTE> bits;
        Colours want;
    } cases[] = {
        {1, 4, {0x50, 0, 0, 0}, {kRed, kGreen, kRed, kGreen}},
        {4, 3, {0x23, 0x10, 0, 0}, {kBlue, kOdd, kGreen}},
        {8, 3, {3, 2, 1, 0}, {kOdd, kBlue, kGreen}},
        {24, 2, {0, 0, 255, 30, 20, 10, 0, 0}, {kRed, kOdd}},
        {32, 2, {30, 20, 10, 0, 255, 0, 0, 0}, {kOdd, kBlue}},
    };
    for (const Case& c : cases) {
        // Depths of 8 bits or fewer need the colour table; deeper ones carry their colours in the
        // pixels.
        Info info = c.bpp <= 8 ? Indexed(c.w, 1, c.bpp) : Header(c.w, 1, c.bpp);
        HBITMAP bm = CreateDIBitmap(screen, &info.h, CBM_INIT, c.bits.data(), Bmi(info), DIB_RGB_COLORS);
        ASSERT_NE(bm, nullptr) << c.bpp;
        BITMAP b{};
        ASSERT_EQ(GetObjectA(bm, sizeof b, &b), int(sizeof b));
        // With a DC, the resulting bitmap is 32 bits per pixel whatever the source depth.
        EXPECT_EQ(b.bmBitsPixel, 32) << c.bpp;
        HGDIOBJ old = SelectObject(mem, bm);
        EXPECT_EQ(Row(mem, 0, 0, c.w), c.want) << c.bpp;
        SelectObject(mem, old);
        DeleteObject(bm);
    }
    // Without a DC the bitmap is monochrome, as on the platform.
    Info grey = Header(2, 1, 24);
    // Two 24-bit pixels, a light grey (200) and a dark one (10), which come out white and black in
    // the monochrome bitmap.
    const BYTE bits[8] = {200, 200, 200, 10, 10, 10, 0, 0};
    HBITMAP mono = CreateDIBitmap(nullptr, &grey.h, CBM_INIT, bits, Bmi(grey), DIB_RGB_COLORS);
    BITMAP b{};
    GetObjectA(mono, sizeof b, &b);
    EXPECT_EQ(b.bmBitsPixel, 1);
    // A 2-pixel monochrome row needs one bit per pixel but is padded to a 2-byte word.
    EXPECT_EQ(b.bmWidthBytes, 2);
    HGDIOBJ old = SelectObject(mem, mono);
    EXPECT_EQ(Row(mem, 0, 0, 2), Colours({kWhite, RGB(0, 0, 0)}));
    SelectObject(mem, old);
    DeleteObject(mono);
    DeleteDC(mem);
    gdiinternal::ReleaseScreenDC(screen);
}

TEST_F(GdiTest, DibSectionMemoryAndGdiSeeEachOther) {
    HDC screen = gdiinternal::CreateScreenDC(nullptr, {0, 0}, {{0, 0, 800, 600}});
    struct Case {
        int bpp, height;
    } cases[] = {{32, -2}, {32, 2}, {24, 2}, {8, -2}, {1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + (c.height < 0 ? " top-down" : " bottom-up"));
        Info info = c.bpp <= 8 ? Indexed(4, c.height, c.bpp) : Header(4, c.height, c.bpp);
        if (c.bpp == 1) info.h.biClrUsed = 2;  // red, green
        void* p = nullptr;
        HBITMAP dib = CreateDIBSection(screen, Bmi(info), DIB_RGB_COLORS, &p, nullptr, 0);
        ASSERT_NE(dib, nullptr);
        ASSERT_NE(p, nullptr);
        auto* bytes = static_cast<BYTE*>(p);
        // Each row of 4 pixels is rounded up to 32 bits: 32 bpp gives 16 bytes, 24 bpp gives 12, 8
        // bpp gives 4, and 1 bpp gives (4 + 31) / 32 * 4 = 4.
        const size_t stride = (4 * size_t(c.bpp) + 31) / 32 * 4;
        const size_t topRow = c.height < 0 ? 0 : stride;  // memory offset of the picture's top row
        // Write the top-left pixel green through the pointer.
        switch (c.bpp) {
            // Pixels are stored blue, green, red, so byte offset 1 is the green of pixel 0; index
            // 1 (8-bit) and the top bit (1-bit) also select green.
            case 32: bytes[topRow + 1] = 255; break;
            case 24: bytes[topRow + 1] = 255; break;
            case 8: bytes[topRow] = 1; break;
            case 1: bytes[topRow] = 0x80; break;
        }
        HDC dc = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(dc, dib);
        EXPECT_EQ(GetPixel(dc, 0, 0), kGreen);
        // Untouched memory is zero, which is table index 0 (red) when indexed and black when not.
        EXPECT_EQ(GetPixel(dc, 1, 0), c.bpp <= 8 ? kRed : RGB(0, 0, 0)) << "zeroed memory: index 0 or black";
        // GDI draws the bottom-right pixel; it shows in memory.
        SetPixel(dc, 3, 1, c.bpp == 1 ? kGreen : kBlue);
        const size_t bottomRow = c.height < 0 ? stride : 0;
        switch (c.bpp) {
            // Pixel 3 starts at byte 12 (32-bit) or byte 9 (24-bit), and its first byte is blue;
            // the 1-bit mask is 0x80 >> 3 = 0x10.
            case 32: EXPECT_EQ(bytes[bottomRow + 12], 255); break;
            case 24: EXPECT_EQ(bytes[bottomRow + 9], 255); break;
            case 8: EXPECT_EQ(bytes[bottomRow + 3], 2); break;
            case 1: EXPECT_EQ(bytes[bottomRow], 0x10); break;
        }
        // A blit out of the section sees the memory too.
        MemDc copy(4, 2, true);
        ASSERT_TRUE(BitBlt(copy, 0, 0, 4, 2, dc, 0, 0, SRCCOPY));
        EXPECT_EQ(GetPixel(copy, 0, 0), kGreen);
        EXPECT_EQ(GetPixel(copy, 3, 1), c.bpp == 1 ? kGreen : kBlue);
        DIBSECTION ds{};
        EXPECT_EQ(GetObjectA(dib, sizeof ds, &ds), int(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmBits, p);
        EXPECT_EQ(ds.dsBm.bmBitsPixel, c.bpp);
        EXPECT_EQ(ds.dsBm.bmWidthBytes, LONG(stride));
        EXPECT_EQ(ds.dsBmih.biHeight, c.height);
        // biSizeImage is the 2 rows times the stride.
        EXPECT_EQ(ds.dsBmih.biSizeImage, DWORD(2 * stride));
        BITMAP bm{};
        EXPECT_EQ(GetObjectA(dib, sizeof bm, &bm), int(sizeof bm));
        EXPECT_EQ(bm.bmWidth, 4);
        EXPECT_EQ(bm.bmHeight, 2);
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(dib);
    }
    gdiinternal::ReleaseScreenDC(screen);
}

TEST_F(GdiTest, PixelsOfAnIndexedDibSectionTakeTheNearestTableColour) {
    Info info = Indexed(2, -1, 8);
    void* p = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, Bmi(info), DIB_RGB_COLORS, &p, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    // SetPixel returns the colour it actually stored, the table entry chosen for the requested
    // colour, and the memory holds that entry's index.
    EXPECT_EQ(SetPixel(dc, 1, 0, RGB(20, 20, 40)), kOdd);
    EXPECT_EQ(static_cast<BYTE*>(p)[1], 3);
    EXPECT_EQ(SetPixel(dc, 0, 0, RGB(10, 200, 10)), kGreen);
    EXPECT_EQ(static_cast<BYTE*>(p)[0], 1);
    // Whole-area drawing goes through the same table.
    RECT r{0, 0, 2, 1};
    HBRUSH b = CreateSolidBrush(RGB(0, 0, 250));
    // The brush colour (0, 0, 250) is stored as index 2, blue, in both pixels.
    FillRect(dc, &r, b);
    EXPECT_EQ(static_cast<BYTE*>(p)[0], 2);
    EXPECT_EQ(static_cast<BYTE*>(p)[1], 2);
    EXPECT_EQ(GetPixel(dc, 1, 0), kBlue);
    DeleteObject(b);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(dib);
}

TEST_F(GdiTest, GetDIBitsAndSetDIBits) {
    MemDc dc(2, 2, true);
    SetPixel(dc, 0, 0, kRed);
    SetPixel(dc, 1, 0, kOdd);
    SetPixel(dc, 0, 1, kBlue);
    SetPixel(dc, 1, 1, kGreen);
    Info info{};
    info.h.biSize = sizeof(BITMAPINFOHEADER);
    // With no bits buffer, only the header is filled in, with width, height and depth; biSize must
    // be set before the call.
    EXPECT_NE(GetDIBits(dc, dc.bitmap(), 0, 2, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.h.biWidth, 2);
    EXPECT_EQ(info.h.biHeight, 2);
    EXPECT_EQ(info.h.biBitCount, 32);
    Info want = Header(2, 2, 24);
    BYTE bits[16];
    // 0xEE in every byte shows that the padding bytes are written as zero.
    std::memset(bits, 0xEE, sizeof bits);
    EXPECT_EQ(GetDIBits(dc, dc.bitmap(), 0, 2, bits, reinterpret_cast<BITMAPINFO*>(&want), DIB_RGB_COLORS), 2);
    // Bottom-up: the bottom row first; rows padded with zeros to 8 bytes.
    const BYTE expect24[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 30, 20, 10, 0, 0};
    EXPECT_EQ(std::memcmp(bits, expect24, 16), 0);
    EXPECT_EQ(want.h.biSizeImage, 16u);
    Info want32 = Header(2, -2, 32);
    BYTE bits32[16] = {};
    EXPECT_EQ(GetDIBits(dc, dc.bitmap(), 0, 2, bits32, reinterpret_cast<BITMAPINFO*>(&want32), DIB_RGB_COLORS), 2);
    // Top-down, 4 bytes per pixel: red, odd, then blue, green, with the fourth byte 0.
    const BYTE expect32[16] = {0, 0, 255, 0, 30, 20, 10, 0, 255, 0, 0, 0, 0, 255, 0, 0};
    EXPECT_EQ(std::memcmp(bits32, expect32, 16), 0);
    // SetDIBits: one scan line from scan 1 (the top row of a bottom-up 2 x 2).
    const BYTE row[8] = {0, 255, 0, 0, 0, 255, 0, 0};
    Info put = Header(2, 2, 24);
    // Start scan 1 with 1 line replaces only the top row, with green and red; the bottom row keeps
    // blue and green.
    EXPECT_EQ(SetDIBits(dc, dc.bitmap(), 1, 1, row, Bmi(put), DIB_RGB_COLORS), 1);
    EXPECT_EQ(Row(dc, 0, 0, 2), Colours({kGreen, kRed}));
    EXPECT_EQ(Row(dc, 0, 1, 2), Colours({kBlue, kGreen}));
}

TEST_F(GdiTest, BitmapBitsAreWordAlignedMonochromeOrThirtyTwoBit) {
    // Only the top bit of each row's second byte is inside the 9-pixel width.
    const BYTE mono[4] = {0x81, 0x00, 0x7E, 0x80};  // 9 wide, 2 bytes a row: 10000001 0, 01111110 1
    HBITMAP bm = CreateBitmap(9, 2, 1, 1, mono);
    BITMAP b{};
    GetObjectA(bm, sizeof b, &b);
    EXPECT_EQ(b.bmWidthBytes, 2);
    // A null buffer returns the number of bytes needed: 2 rows of 2 bytes.
    EXPECT_EQ(GetBitmapBits(bm, 0, nullptr), 4);
    BYTE back[4] = {};
    EXPECT_EQ(GetBitmapBits(bm, 4, back), 4);
    EXPECT_EQ(std::vector<BYTE>(back, back + 4), std::vector<BYTE>({0x81, 0x00, 0x7E, 0x80}));
    const BYTE flipped[4] = {0x7E, 0x80, 0x81, 0x00};
    // The two rows are swapped; a 0 bit reads as black and a 1 bit as white, so (0, 0) is black
    // and (8, 0) and (0, 1) are white.
    EXPECT_EQ(SetBitmapBits(bm, 4, flipped), 4);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 8, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(255, 255, 255));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
    const BYTE colour[8] = {30, 20, 10, 0, 0, 0, 255, 0};
    HBITMAP c = CreateBitmap(2, 1, 1, 32, colour);
    GetObjectA(c, sizeof b, &b);
    EXPECT_EQ(b.bmBitsPixel, 32);
    // 2 pixels of 4 bytes each.
    EXPECT_EQ(b.bmWidthBytes, 8);
    BYTE cback[8] = {};
    EXPECT_EQ(GetBitmapBits(c, 8, cback), 8);
    EXPECT_EQ(std::memcmp(cback, colour, 8), 0);
    DeleteObject(c);
    // An 8-bit CreateBitmap is rejected with a null handle.
    EXPECT_EQ(CreateBitmap(2, 1, 1, 8, nullptr), nullptr);
}

}  // namespace
