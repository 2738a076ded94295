// Bilinear resampling of packed DIBs (ResampleImage_2 and DIB_Resample).
#include <cstring>
#include <random>
#include <vector>

#include "dib/dib.h"
#include "preview/resample.h"
#include "tests/machine_fixture.h"

namespace {

// A packed DIB in a global block, locked.
char* NewDib(int width, int height, int bits, DWORD xppm = 0, DWORD yppm = 0) {
    // Only 8 bits gets a colour table, a full 256 entries. The stride is the row's bit count
    // rounded up to a multiple of 32, in bytes. GHND zero-fills the block, so the table, pixels,
    // biCompression (BI_RGB) and biSizeImage all start at 0.
    int colours = bits == 8 ? 256 : 0;
    int stride = (width * bits + 31) / 32 * 4;
    HGLOBAL h = GlobalAlloc(GHND, 40 + 4 * colours + size_t(stride) * height);
    char* d = static_cast<char*>(GlobalLock(h));
    DibWr32(d + bih::biSize, 40);
    DibWr32(d + bih::biWidth, width);
    DibWr32(d + bih::biHeight, height);
    DibWr16(d + bih::biPlanes, 1);
    DibWr16(d + bih::biBitCount, bits);
    DibWr32(d + bih::biXPelsPerMeter, xppm);
    DibWr32(d + bih::biYPelsPerMeter, yppm);
    DibWr32(d + bih::biClrUsed, colours);
    return d;
}
// The helper maps a locked pointer back to its handle, so blocks from NewDib and from
// ResampleImage_2 are released the same way.
void FreeLocked(void* p) {
    HGLOBAL h = GlobalHandle(p);
    GlobalUnlock(h);
    GlobalFree(h);
}
uint8_t* Bits(char* d) { return reinterpret_cast<uint8_t*>(FindDIBBits(d)); }

}  // namespace

using ResampleTest = MachineTest;

TEST_F(ResampleTest, TwoByTwoToFourByFour) {
    char* src = NewDib(2, 2, 24);
    uint8_t* s = Bits(src);
    // The source stride is 6 bytes rounded up to 8. Only blue is set, and green and red stay zero.
    s[0] = 0, s[3] = 100;           // first stored row: blue 0, 100
    s[8 + 0] = 200, s[8 + 3] = 50;  // second stored row (stride 8): blue 200, 50
    char* dst = static_cast<char*>(ResampleImage_2(src, 4, 4));
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(DIBWidth(dst), 4u);
    EXPECT_EQ(DIBHeight(dst), 4u);
    const uint8_t* d = Bits(dst);
    const int stride = 12;
    // Row 0 blends columns: x 0.5 averages 0 and 100 to 50, and x 1.5 holds the last column's 100.
    // Row 2 maps onto the last source row, where no blending happens at all, so x 0.5 takes column
    // 0's 200, not 125.
    const int row0[4] = {0, 50, 100, 100};
    const int row2[4] = {200, 200, 50, 50};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(d[0 * stride + 3 * j], row0[j]) << "row 0 column " << j;
        EXPECT_EQ(d[2 * stride + 3 * j], row2[j]) << "row 2 column " << j;
    }
    // Row 1 lies halfway between the stored rows: 0.5 * (0 + 200) = 100 at column 0,
    // and (50 + 125) / 2 = 87.5 rounds to 88 at column 1.
    EXPECT_EQ(d[1 * stride + 0], 100);
    EXPECT_EQ(d[1 * stride + 3], 88);
    FreeLocked(dst);
    FreeLocked(src);
}

TEST_F(ResampleTest, HalvingTheWidthTakesEverySecondColumn) {
    // Each source row is 24 bytes with no padding. Output column j maps to source x = 2j with no
    // fraction, and the three rows map one to one.
    char* src = NewDib(8, 3, 24);
    uint8_t* s = Bits(src);
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 24; ++i) s[r * 24 + i] = static_cast<uint8_t>(r * 50 + i * 3);
    char* dst = static_cast<char*>(ResampleImage_2(src, 4, 3));
    ASSERT_NE(dst, nullptr);
    const uint8_t* d = Bits(dst);
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(d[r * 12 + 3 * j + k], s[r * 24 + 3 * (2 * j) + k]);
    FreeLocked(dst);
    FreeLocked(src);
}

TEST_F(ResampleTest, SameSizeReproducesTheSourceAndItsHeader) {
    // The source has 921600 random pixel bytes and nonzero resolutions, so the copy is checked for
    // every pixel and for the fields carried over from the source header.
    char* src = NewDib(640, 480, 24, 4724, 3780);
    std::mt19937 rng(5);
    uint8_t* s = Bits(src);
    for (int i = 0; i < 640 * 480 * 3; ++i) s[i] = static_cast<uint8_t>(rng());
    char* dst = static_cast<char*>(ResampleImage_2(src, 640, 480));
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(std::memcmp(Bits(dst), s, 640 * 480 * 3), 0);
    EXPECT_EQ(DibRd32(dst + bih::biSizeImage), 921600u);
    EXPECT_EQ(DibRd16(dst + bih::biPlanes), 1);
    EXPECT_EQ(DibRd32(dst + bih::biCompression), BI_RGB);
    EXPECT_EQ(DibRd32(dst + bih::biXPelsPerMeter), 4724u);
    EXPECT_EQ(DibRd32(dst + bih::biYPelsPerMeter), 3780u);
    // The output header sets clrUsed and BI_RGB itself, and its block has no table, only 40 +
    // 921600 bytes.
    EXPECT_EQ(DibRd32(dst + bih::biClrUsed), 0u);
    EXPECT_EQ(GlobalSize(GlobalHandle(dst)), 40u + 921600);
    FreeLocked(dst);
    FreeLocked(src);
}

TEST_F(ResampleTest, ColourTablesByBitCount) {
    struct Case {
        int bits;
        DWORD colours;
    };
    // 3 output pixels give strides of 4 bytes at 8 bits, 8 at 16, 12 at 24 and 12 at 32. Only 8
    // bits adds the 1024-byte table, copied as is.
    const Case cases[] = {{8, 256}, {16, 0}, {32, 0}, {24, 0}};
    for (const Case& c : cases) {
        char* src = NewDib(6, 4, c.bits);
        if (c.bits == 8)
            for (int i = 0; i < 1024; ++i) src[40 + i] = static_cast<char>(i * 5 + 1);
        char* dst = static_cast<char*>(ResampleImage_2(src, 3, 5));
        ASSERT_NE(dst, nullptr) << c.bits;
        EXPECT_EQ(DibRd32(dst + bih::biClrUsed), c.colours) << c.bits;
        EXPECT_EQ(DibRd32(dst + bih::biClrImportant), c.colours) << c.bits;
        DWORD stride = (3 * c.bits + 31) / 32 * 4;
        EXPECT_EQ(GlobalSize(GlobalHandle(dst)), 40 + 4 * c.colours + stride * 5) << c.bits;
        if (c.bits == 8) {
            EXPECT_EQ(std::memcmp(dst + 40, src + 40, 1024), 0);
        }
        FreeLocked(dst);
        FreeLocked(src);
    }
}

TEST_F(ResampleTest, EightBitSamplesInterpolateAsNumbers) {
    char* src = NewDib(2, 1, 8);
    // The values 10 and 30 would blend to 20 if the row were interpolated, so seeing 10 shows the
    // edge rule at work.
    Bits(src)[0] = 10, Bits(src)[1] = 30;
    // Doubling to 4 x 2: the second row sits on the last source row already.
    char* dst = static_cast<char*>(ResampleImage_2(src, 4, 2));
    ASSERT_NE(dst, nullptr);
    const uint8_t* d = Bits(dst);
    EXPECT_EQ(d[0], 10);
    EXPECT_EQ(d[1], 10);  // y0 + 1 reaches the height: no interpolation at all
    FreeLocked(dst);
    FreeLocked(src);
}

TEST_F(ResampleTest, RefusalsAndShortMemory) {
    EXPECT_EQ(ResampleImage_2(nullptr, 4, 4), nullptr);
    // The 1-bit source is valid, and only its depth leads to the refusal.
    char* one = NewDib(16, 2, 1);
    EXPECT_EQ(ResampleImage_2(one, 8, 8), nullptr);  // byte-wise rule would run off 1-bit rows
    FreeLocked(one);
    char* src = NewDib(4, 4, 24);
    win32sim::FailGlobalAllocAfter(0);
    EXPECT_EQ(ResampleImage_2(src, 8, 8), nullptr);
    // The injection is reset so the cleanup below can run with normal allocation.
    win32sim::FailGlobalAllocAfter(-1);
    FreeLocked(src);
}

// DIB_Resample takes an unlocked source handle and returns a new handle. Relocking then unlocking
// each one returns FALSE, which shows neither was left with a lock.
TEST_F(ResampleTest, HandleFormLeavesBothBlocksUnlocked) {
    char* src = NewDib(4, 2, 24);
    HGLOBAL hs = GlobalHandle(src);
    GlobalUnlock(hs);
    HGLOBAL hd = DIB_Resample(hs, 2, 1);
    ASSERT_NE(hd, nullptr);
    GlobalLock(hs);
    EXPECT_FALSE(GlobalUnlock(hs));  // back to no locks: DIB_Resample unlocked it
    char* d = static_cast<char*>(GlobalLock(hd));
    EXPECT_EQ(DIBWidth(d), 2u);
    EXPECT_FALSE(GlobalUnlock(hd));
    GlobalFree(hd);
    GlobalFree(hs);
    // A null handle returns null.
    EXPECT_EQ(DIB_Resample(nullptr, 2, 2), nullptr);
}
