// Bitmap helpers that meet GDI: the colour-table palette, painting a DIB
// into a device context, device-dependent bitmaps of DIBs; and the preview
// library's forms of saving and reading bitmap files.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "dib/dib.h"
#include "tests/dib/dib_builders.h"
#include "tests/machine_fixture.h"

namespace {

// Canvases are filled with kGrey unless told otherwise, so any pixel that is not grey was painted
// by the call under test.
constexpr COLORREF kGrey = RGB(128, 128, 128), kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0),
                   kBlue = RGB(0, 0, 255);

// Pixel (x, y counted from the top) of a 24-bit DIB.
void Put24(std::vector<char>& dib, int x, int y, COLORREF c) {
    const int w = int(DIBWidth(dib.data())), h = int(DIBHeight(dib.data()));
    const int stride = (w * 24 + 31) / 32 * 4;
    // Rows are stored bottom-up, each padded to four bytes, so pixel (x, y) lies in stored row
    // h-1-y. For width 3 the stride is 9 rounded up to 12, and bytes go blue, green, red.
    char* p = FindDIBBits(dib.data()) + (h - 1 - y) * stride + 3 * x;
    p[0] = char(GetBValue(c)), p[1] = char(GetGValue(c)), p[2] = char(GetRValue(c));
}

HGLOBAL ToHandle(const std::vector<char>& dib) {
    // GHND gives a moveable, zero-filled block. It is handed back unlocked, so Unlocked can later
    // prove the code under test released its own locks.
    HGLOBAL h = GlobalAlloc(GHND, dib.size());
    std::memcpy(GlobalLock(h), dib.data(), dib.size());
    GlobalUnlock(h);
    return h;
}

// No lock left: one more lock and unlock brings the count back to zero.
bool Unlocked(HGLOBAL h) {
    GlobalLock(h);
    // GlobalUnlock returns zero once the count falls to zero; a leaked lock would leave the count
    // at one here, and the function returns false.
    return !GlobalUnlock(h);
}

// A memory DC over a 32-bit w x h bitmap filled with `fill`.
class Canvas {
public:
    Canvas(int w, int h, COLORREF fill = kGrey) : w_(w), h_(h) {
        // The brush is deleted as soon as the fill is done and the DC's original bitmap is kept.
        // Only the DC and bitmap stay alive, so the fixture's object count balances.
        dc_ = CreateCompatibleDC(nullptr);
        bm_ = CreateBitmap(w, h, 1, 32, nullptr);
        old_ = SelectObject(dc_, bm_);
        HBRUSH brush = CreateSolidBrush(fill);
        RECT all{0, 0, w, h};
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        // The bitmap is deselected before it is deleted, since GDI does not delete an object still
        // selected into a DC.
        SelectObject(dc_, old_);
        DeleteObject(bm_);
        DeleteDC(dc_);
    }
    // Copies are forbidden so the DC and bitmap are deleted only once.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    operator HDC() const { return dc_; }
    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
    // Every pixel of a colour other than `fill`, as (x, y).
    std::set<std::pair<int, int>> Not(COLORREF fill) const {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (At(x, y) != fill) out.insert({x, y});
        return out;
    }

private:
    int w_, h_;
    HDC dc_;
    HBITMAP bm_;
    HGDIOBJ old_;
};

// Compares the number of live GDI objects before and after each test. Palettes, bitmaps and DCs
// made by a test or by the code under test must all be deleted.
class DibPaintTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        gdiObjects_ = win32sim::LiveGdiObjects();
    }
    void TearDown() override {
        EXPECT_EQ(win32sim::LiveGdiObjects(), gdiObjects_) << "GDI objects leaked";
        MachineTest::TearDown();
    }
    size_t gdiObjects_ = 0;
};

// The colours of a bitmap, row by row from the top.
std::vector<COLORREF> BitmapPixels(HBITMAP bm, int w, int h) {
    // Uses its own DC and restores the DC's original object before deleting it, so reading pixels
    // leaves no object behind.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    std::vector<COLORREF> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(GetPixel(dc, x, y));
    SelectObject(dc, old);
    DeleteDC(dc);
    return out;
}

// 3 x 2, 8 bits, four colours: 0 red, 1 (1, 2, 3), 2 blue, 3 (200, 100, 50).
// Rows from the top: {3, 0, 1}, {2, 2, 0}.
std::vector<char> Indexed8() {
    auto d = InfoDib(3, 2, 8, 4);
    const uint8_t table[16] = {0, 0, 255, 0, 3, 2, 1, 0, 255, 0, 0, 0, 50, 100, 200, 0};
    std::memcpy(&d[40], table, 16);
    // Each three-byte row is padded to four, so the eight bytes are two rows with one pad byte
    // each.
    const uint8_t rows[8] = {2, 2, 0, 0, 3, 0, 1, 0};  // bottom row first
    std::memcpy(FindDIBBits(d.data()), rows, 8);
    return d;
}
const std::vector<COLORREF> kIndexed8Pixels = {RGB(200, 100, 50), kRed, RGB(1, 2, 3), kBlue, kBlue, kRed};

// The same picture with a 12-byte header and a table of triples.
std::vector<char> IndexedCore8() {
    auto d = CoreDib(3, 2, 8);
    // Only the first four of the 256 triples CoreDib allots are set; the others stay zero.
    const uint8_t table[12] = {0, 0, 255, 3, 2, 1, 255, 0, 0, 50, 100, 200};
    std::memcpy(&d[12], table, 12);
    const uint8_t rows[8] = {2, 2, 0, 0, 3, 0, 1, 0};
    std::memcpy(FindDIBBits(d.data()), rows, 8);
    return d;
}

// 3 x 2, 24 bits. Rows from the top: {red, (10, 20, 30), white}, {blue, (1, 2, 3), black}.
std::vector<char> True24() {
    auto d = InfoDib(3, 2, 24);
    Put24(d, 0, 0, kRed);
    Put24(d, 1, 0, RGB(10, 20, 30));
    Put24(d, 2, 0, kWhite);
    Put24(d, 0, 1, kBlue);
    Put24(d, 1, 1, RGB(1, 2, 3));
    Put24(d, 2, 1, RGB(0, 0, 0));
    return d;
}
const std::vector<COLORREF> kTrue24Pixels = {kRed, RGB(10, 20, 30), kWhite, kBlue, RGB(1, 2, 3), RGB(0, 0, 0)};

}  // namespace

// The cases expect biClrUsed entries when it is set and a full table for 1 bit or 8 bits
// otherwise, and a 24-bit DIB with biClrUsed gets a palette too. The 99 in a reserved byte does
// not reach peFlags. In the core case, entry 200 has blue 200, green 255 - 200 = 55 and red 200 /
// 2 = 100.
TEST_F(DibPaintTest, PaletteComesFromTheColourTable) {
    auto q8 = InfoDib(2, 2, 8, 3);
    const uint8_t quads[12] = {1, 2, 3, 99, 4, 5, 6, 0, 7, 8, 9, 0};  // blue, green, red, reserved
    std::memcpy(&q8[40], quads, 12);
    auto q1 = InfoDib(8, 1, 1);
    const uint8_t mono[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    std::memcpy(&q1[40], mono, 8);
    auto t8 = CoreDib(2, 2, 8);
    for (int i = 0; i < 256; ++i) t8[12 + 3 * i] = char(i), t8[13 + 3 * i] = char(255 - i), t8[14 + 3 * i] = char(i / 2);
    auto c24 = InfoDib(2, 2, 24, 2);
    const uint8_t two[8] = {10, 20, 30, 0, 40, 50, 60, 0};
    std::memcpy(&c24[40], two, 8);
    struct Case {
        const char* name;
        std::vector<char> dib;
        UINT count;
        // Index, then red, green, blue expected there.
        std::vector<std::vector<int>> probes;
    };
    const Case cases[] = {
        {"8-bit, 3 used", q8, 3, {{0, 3, 2, 1}, {1, 6, 5, 4}, {2, 9, 8, 7}}},
        {"1-bit", q1, 2, {{0, 0, 0, 0}, {1, 255, 255, 255}}},
        {"core 8-bit triples", t8, 256, {{0, 0, 255, 0}, {1, 0, 254, 1}, {200, 100, 55, 200}, {255, 127, 0, 255}}},
        {"24-bit with 2 used", c24, 2, {{0, 30, 20, 10}, {1, 60, 50, 40}}},
    };
    for (const Case& c : cases) {
        std::vector<char> dib = c.dib;
        HPALETTE pal = DIB_CreatePalette(dib.data());
        ASSERT_NE(pal, nullptr) << c.name;
        // With count 0 and no buffer, GetPaletteEntries reports the palette's size.
        EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), c.count) << c.name;
        std::vector<PALETTEENTRY> e(c.count);
        GetPaletteEntries(pal, 0, c.count, e.data());
        for (const auto& p : c.probes) {
            const PALETTEENTRY& got = e[size_t(p[0])];
            EXPECT_EQ((std::vector<int>{got.peRed, got.peGreen, got.peBlue, got.peFlags}),
                      (std::vector<int>{p[1], p[2], p[3], 0}))
                << c.name << " entry " << p[0];
        }
        DeleteObject(pal);
    }
    auto none = InfoDib(2, 2, 24);
    // 24-bit and 32-bit DIBs without biClrUsed have no colour table, and no palette is made.
    EXPECT_EQ(DIB_CreatePalette(none.data()), nullptr);
    auto none32 = InfoDib(2, 2, 32);
    EXPECT_EQ(DIB_CreatePalette(none32.data()), nullptr);
}

// PaintDIB draws the DIB at its own size at the origin; the cases expect 2, with every pixel
// outside the 3x2 corner still grey. Afterwards the DC's palette must be its own again, the
// stretch mode COLORONCOLOR although HALFTONE was set, and the block unlocked.
TEST_F(DibPaintTest, PaintDIBAtTheOriginBottomUpRowsInPlace) {
    struct Case {
        const char* name;
        std::vector<char> dib;
        std::vector<COLORREF> pixels;  // 3 x 2 from the top
    };
    const Case cases[] = {
        {"24-bit", True24(), kTrue24Pixels},
        {"8-bit with a palette", Indexed8(), kIndexed8Pixels},
        {"core header", IndexedCore8(), kIndexed8Pixels},
    };
    for (const Case& c : cases) {
        Canvas canvas(5, 4);
        SetStretchBltMode(canvas, HALFTONE);
        HGDIOBJ palette = GetCurrentObject(canvas, OBJ_PAL);
        HGLOBAL h = ToHandle(c.dib);
        EXPECT_EQ(PaintDIB(canvas, h), 2) << c.name;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(canvas.At(x, y), x < 3 && y < 2 ? c.pixels[size_t(y * 3 + x)] : kGrey)
                    << c.name << " at " << x << ", " << y;
        EXPECT_EQ(GetCurrentObject(canvas, OBJ_PAL), palette) << c.name;  // the DC's own palette is back
        EXPECT_EQ(GetStretchBltMode(canvas), COLORONCOLOR) << c.name;
        EXPECT_TRUE(Unlocked(h)) << c.name;
        GlobalFree(h);
    }
    Canvas canvas(5, 4);
    // A null handle paints nothing and returns 0.
    EXPECT_EQ(PaintDIB(canvas, nullptr), 0);
    EXPECT_TRUE(canvas.Not(kGrey).empty());
}

// Same-size rectangles copy pixel for pixel and the cases expect 4; differing sizes stretch and
// expect 1. Source rectangles count y from the top, and in the doubled case each pixel of the 2x1
// source strip becomes a 2x2 block.
TEST_F(DibPaintTest, PaintDIBRectSameSizeCopiesStretchedSizeStretches) {
    // 4 x 4: pixel (x, y from the top) is RGB(10x + 1, 10y + 1, 50).
    auto dib = InfoDib(4, 4, 24);
    auto P = [](int x, int y) { return RGB(10 * x + 1, 10 * y + 1, 50); };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) Put24(dib, x, y, P(x, y));
    struct Case {
        const char* name;
        RECT dst, src;
        int result;
        std::vector<std::pair<std::pair<int, int>, COLORREF>> painted;  // every pixel that changes
    };
    const Case cases[] = {
        // Source row 1 of 4: source y from the bottom is 4 - 2 = 2.
        {"same size, moved", {5, 6, 7, 7}, {1, 1, 3, 2}, 4, {{{5, 6}, P(1, 1)}, {{6, 6}, P(2, 1)}}},
        {"same size, bottom rows",
         {0, 0, 2, 2},
         {0, 2, 2, 4},
         4,
         {{{0, 0}, P(0, 2)}, {{1, 0}, P(1, 2)}, {{0, 1}, P(0, 3)}, {{1, 1}, P(1, 3)}}},
        {"same size, top right corner", {9, 9, 10, 10}, {3, 0, 4, 1}, 4, {{{9, 9}, P(3, 0)}}},
        {"doubled",
         {0, 0, 4, 2},
         {1, 1, 3, 2},
         1,
         {{{0, 0}, P(1, 1)},
          {{1, 0}, P(1, 1)},
          {{0, 1}, P(1, 1)},
          {{1, 1}, P(1, 1)},
          {{2, 0}, P(2, 1)},
          {{3, 0}, P(2, 1)},
          {{2, 1}, P(2, 1)},
          {{3, 1}, P(2, 1)}}},
        {"one pixel to three rows", {2, 3, 3, 6}, {0, 3, 1, 4}, 1, {{{2, 3}, P(0, 3)}, {{2, 4}, P(0, 3)}, {{2, 5}, P(0, 3)}}},
    };
    HGLOBAL h = ToHandle(dib);
    for (const Case& c : cases) {
        Canvas canvas(10, 10);
        RECT dst = c.dst, src = c.src;
        EXPECT_EQ(PaintDIB_Rect(canvas, &dst, &src, h), c.result) << c.name;
        std::set<std::pair<int, int>> where;
        for (const auto& [at, colour] : c.painted) {
            where.insert(at);
            EXPECT_EQ(canvas.At(at.first, at.second), colour) << c.name << " at " << at.first << ", " << at.second;
        }
        // Besides the listed pixels, nothing else may change colour.
        EXPECT_EQ(canvas.Not(kGrey), where) << c.name;
        EXPECT_TRUE(Unlocked(h)) << c.name;
    }
    GlobalFree(h);
    // The palette is made, used and deleted here too (the fixture counts objects).
    HGLOBAL h8 = ToHandle(Indexed8());
    Canvas canvas(4, 4);
    RECT dst{0, 0, 1, 1}, src{0, 1, 1, 2};
    // Source pixel (0, 1) is index 2 in Indexed8, which is blue through the DIB's palette; this
    // path expects 2.
    EXPECT_EQ(PaintDIB_Rect(canvas, &dst, &src, h8), 2);
    EXPECT_EQ(canvas.At(0, 0), kBlue);
    GlobalFree(h8);
}

// The cases expect a tile at every multiple of 32, starting at or before the rectangle's left and
// top, while it is still below its right and bottom. For (10, 10)-(100, 50) that is columns 0, 32,
// 64 and 96 and rows 0 and 32: eight tiles. An empty rectangle at 50 gets the tile at 32 because
// 32 < 50, but one at 64 gets none because 64 is not below 64.
TEST_F(DibPaintTest, PaintBkGndTilesFromTheMultiplesBeforeTheCorner) {
    // 32 x 32, blue with a red top-left pixel: the red pixels mark the tiles.
    auto dib = InfoDib(32, 32, 24);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) Put24(dib, x, y, x || y ? kBlue : kRed);
    struct Case {
        const char* name;
        RECT rect;
        std::set<std::pair<int, int>> tiles;
    };
    const Case cases[] = {
        {"(10, 10)-(100, 50)", {10, 10, 100, 50}, {{0, 0}, {32, 0}, {64, 0}, {96, 0}, {0, 32}, {32, 32}, {64, 32}, {96, 32}}},
        {"exactly one tile", {0, 0, 32, 32}, {{0, 0}}},
        {"one pixel on a multiple", {32, 32, 33, 33}, {{32, 32}}},
        {"straddling a column", {31, 0, 33, 1}, {{0, 0}, {32, 0}}},
        // An empty rectangle still has the tile that begins before its corner ...
        {"empty between multiples", {50, 50, 50, 50}, {{32, 32}}},
        // ... unless the corner is on a multiple.
        {"empty on a multiple", {64, 32, 64, 32}, {}},
    };
    HGLOBAL h = ToHandle(dib);
    for (const Case& c : cases) {
        // 160x96 is large enough for every tile the cases reach, up to 128 across and 64 down.
        Canvas canvas(160, 96, kWhite);
        RECT r = c.rect;
        EXPECT_EQ(DIB_PaintBkGnd(canvas, &r, h), 1) << c.name;
        std::set<std::pair<int, int>> red, painted;
        for (const auto& at : canvas.Not(kWhite)) {
            if (canvas.At(at.first, at.second) == kRed) red.insert(at);
            painted.insert(at);
        }
        EXPECT_EQ(red, c.tiles) << c.name;
        // Whole tiles, unclipped by the rectangle.
        EXPECT_EQ(painted.size(), 1024 * c.tiles.size()) << c.name;
        EXPECT_TRUE(Unlocked(h)) << c.name;
    }
    Canvas canvas(160, 96, kWhite);
    RECT r{10, 10, 100, 50};
    // A null DC, rectangle or handle returns 0 and paints nothing.
    EXPECT_EQ(DIB_PaintBkGnd(nullptr, &r, h), 0);
    EXPECT_EQ(DIB_PaintBkGnd(canvas, nullptr, h), 0);
    EXPECT_EQ(DIB_PaintBkGnd(canvas, &r, nullptr), 0);
    EXPECT_TRUE(canvas.Not(kWhite).empty());
    GlobalFree(h);
}

// DIB_ToBitmap must give a 32-bit 3x2 bitmap with the DIB's colours whether or not a palette is
// passed. It must also leave the block unlocked and leave the palette for the caller to delete.
TEST_F(DibPaintTest, ToBitmapGivesTheDibsColours) {
    struct Case {
        const char* name;
        std::vector<char> dib;
        std::vector<COLORREF> pixels;
        bool withPalette;
    };
    const Case cases[] = {
        {"8-bit", Indexed8(), kIndexed8Pixels, false},
        {"8-bit with its palette", Indexed8(), kIndexed8Pixels, true},
        {"core header", IndexedCore8(), kIndexed8Pixels, false},
        {"24-bit", True24(), kTrue24Pixels, false},
    };
    for (const Case& c : cases) {
        std::vector<char> dib = c.dib;
        HPALETTE pal = c.withPalette ? DIB_CreatePalette(dib.data()) : nullptr;
        HGLOBAL h = ToHandle(dib);
        HBITMAP bm = DIB_ToBitmap(h, pal);
        ASSERT_NE(bm, nullptr) << c.name;
        BITMAP info{};
        ASSERT_EQ(GetObjectA(bm, sizeof info, &info), int(sizeof info));
        EXPECT_EQ(info.bmWidth, 3) << c.name;
        EXPECT_EQ(info.bmHeight, 2) << c.name;
        EXPECT_EQ(info.bmBitsPixel, 32) << c.name;  // the screen's, not monochrome
        EXPECT_EQ(BitmapPixels(bm, 3, 2), c.pixels) << c.name;
        EXPECT_TRUE(Unlocked(h)) << c.name;
        DeleteObject(bm);
        if (pal) {
            EXPECT_TRUE(DeleteObject(pal)) << c.name;  // the caller's, and no longer selected
        }
        GlobalFree(h);
    }
    // A null handle gives no bitmap.
    EXPECT_EQ(DIB_ToBitmap(nullptr, nullptr), nullptr);
}

TEST_F(DibPaintTest, ReadDibFileToBitmap) {
    auto dib = True24();
    char name[] = "\\picture.bmp";
    ASSERT_EQ(DIB_SaveFile(dib.data(), name), 1);
    HBITMAP bm = BMP_ReadDIBFile(name);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(BitmapPixels(bm, 3, 2), kTrue24Pixels);
    DeleteObject(bm);  // the DIB read for it is gone already: the fixture counts blocks

    std::vector<uint8_t> notBm(100, 0);
    // The first two bytes are the "BM" file signature reversed, so the file is refused.
    notBm[0] = 'M', notBm[1] = 'B';
    char bad[] = "\\bad.bmp";
    WriteHost(bad, notBm);
    EXPECT_EQ(BMP_ReadDIBFile(bad), nullptr);
    char missing[] = "\\missing.bmp";
    // A file that does not exist also gives null.
    EXPECT_EQ(BMP_ReadDIBFile(missing), nullptr);
}

// With a handle and a pointer, DIB_SaveFile uses the handle when it is non-null and the pointer
// otherwise, so the 2x2 other picture in the both case is ignored. Either way the computed image
// size 48 is written back into the source. All three files equal the plain save: 14 + 40 + 48 =
// 102 bytes.
TEST_F(DibPaintTest, PreviewSaveFileUsesTheHandleElseThePointer) {
    auto dib = InfoDib(5, 3, 24);  // stride 16: image 48 bytes, biSizeImage 0
    // Non-zero pixel bytes, so the files differ if any image byte is lost.
    for (size_t i = 40; i < dib.size(); ++i) dib[i] = char(i * 5);
    auto other = InfoDib(2, 2, 24);
    char plain[] = "\\plain.bmp", byHandle[] = "\\handle.bmp", byPointer[] = "\\pointer.bmp", both[] = "\\both.bmp";
    std::vector<char> reference = dib;
    ASSERT_EQ(DIB_SaveFile(reference.data(), plain), 1);
    const std::vector<uint8_t> expected = ReadHost(plain);
    ASSERT_EQ(expected.size(), 14u + 40 + 48);

    HGLOBAL h = ToHandle(dib);
    EXPECT_EQ(DIB_SaveFile(h, nullptr, byHandle), 1);
    EXPECT_TRUE(Unlocked(h));
    EXPECT_EQ(DibRd32(static_cast<char*>(GlobalLock(h)) + bih::biSizeImage), 48u);  // written back into the block
    GlobalUnlock(h);
    std::vector<char> pointer = dib;
    EXPECT_EQ(DIB_SaveFile(nullptr, pointer.data(), byPointer), 1);
    EXPECT_EQ(DibRd32(&pointer[bih::biSizeImage]), 48u);
    EXPECT_EQ(DIB_SaveFile(h, other.data(), both), 1);
    EXPECT_EQ(ReadHost(byHandle), expected);
    EXPECT_EQ(ReadHost(byPointer), expected);
    EXPECT_EQ(ReadHost(both), expected);

    char none[] = "\\none.bmp";
    // With neither source the call fails and no file appears; with no name it fails and the block
    // is left unlocked.
    EXPECT_EQ(DIB_SaveFile(nullptr, nullptr, none), 0);
    EXPECT_FALSE(ExistsHost(none));
    EXPECT_EQ(DIB_SaveFile(h, nullptr, nullptr), 0);
    EXPECT_TRUE(Unlocked(h));
    GlobalFree(h);
}

// DIB_ReadFileLocked returns a pointer into a global block that holds just the DIB, without the
// file header, still locked once for the caller.
TEST_F(DibPaintTest, LockedReaderHandsOverALockedBlock) {
    auto dib = InfoDib(7, 5, 24);
    for (size_t i = 40; i < dib.size(); ++i) dib[i] = char(i * 3);
    char name[] = "\\locked.bmp";
    ASSERT_EQ(DIB_SaveFile(dib.data(), name), 1);
    char* p = DIB_ReadFileLocked(name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, dib.data(), dib.size()), 0);
    HGLOBAL h = GlobalHandle(p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), dib.size());
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_TRUE(GlobalUnlock(h));  // one lock still held: the reader's
    // GlobalFree returns null when it succeeds.
    EXPECT_EQ(GlobalFree(h), nullptr);

    std::vector<uint8_t> notBm(100, 0);
    char bad[] = "\\bad.bmp";
    WriteHost(bad, notBm);
    EXPECT_EQ(DIB_ReadFileLocked(bad), nullptr);
    char missing[] = "\\missing.bmp";
    EXPECT_EQ(DIB_ReadFileLocked(missing), nullptr);
    // Once global allocation is made to fail, reading even a valid file is expected to give null.
    win32sim::FailGlobalAllocAfter(0);
    EXPECT_EQ(DIB_ReadFileLocked(name), nullptr);
}
