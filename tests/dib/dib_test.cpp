// Bitmap helpers: header queries, bitmap files, the thumbnail builder.
#include <cstring>
#include <vector>

#include "dib/dib.h"
#include "tests/dib/dib_builders.h"
#include "tests/machine_fixture.h"

// The two header kinds are told apart by the header, and 0x1234 gives a width wider than one byte.
// In the case table, a clrUsed of 0 on an indexed depth gives 2 to the power of the bit count (1
// bit gives 2, 8 bits give 256). A nonzero clrUsed takes over, even at 24 bits (7 gives 7). At 16,
// 24 and 32 bits with clrUsed 0, the count is 0.
TEST(DibHeader, WidthHeightAndColoursOfBothHeaderKinds) {
    auto info = InfoDib(320, 240, 8);
    EXPECT_EQ(DIBWidth(info.data()), 320u);
    EXPECT_EQ(DIBHeight(info.data()), 240u);
    auto core = CoreDib(0x1234, 77, 4);
    EXPECT_EQ(DIBWidth(core.data()), 0x1234u);
    EXPECT_EQ(DIBHeight(core.data()), 77u);
    struct Case {
        int bits;
        DWORD clrUsed;
        WORD expected;
    };
    const Case cases[] = {{1, 0, 2}, {4, 0, 16}, {8, 0, 256}, {8, 16, 16}, {24, 0, 0}, {16, 0, 0}, {32, 0, 0}, {24, 7, 7}};
    for (const Case& c : cases) {
        auto d = InfoDib(8, 8, c.bits, c.clrUsed);
        EXPECT_EQ(DIBNumColors(d.data()), c.expected) << c.bits << " bits, clrUsed " << c.clrUsed;
    }
    // CoreDib takes no clrUsed argument, so the count follows the bit count alone: 256 at 8 bits
    // and 0 at 24.
    EXPECT_EQ(DIBNumColors(CoreDib(8, 8, 8).data()), 256);
    EXPECT_EQ(DIBNumColors(CoreDib(8, 8, 24).data()), 0);
}

TEST(DibHeader, FindDIBBitsSkipsHeaderAndColourTable) {
    struct Case {
        int bits;
        DWORD clrUsed;
        long offset;
    };
    // Traced offsets: 8 bits with a full table is 40 + 256*4 = 1064. clrUsed 16 shrinks the table
    // to 64 bytes. 24 bits has no table. 1 bit is 40 + 2*4 = 48, and 4 bits is 40 + 16*4 = 104.
    const Case cases[] = {{8, 0, 40 + 1024}, {8, 16, 40 + 64}, {24, 0, 40}, {1, 0, 48}, {4, 0, 104}};
    for (const Case& c : cases) {
        auto d = InfoDib(8, 8, c.bits, c.clrUsed);
        EXPECT_EQ(FindDIBBits(d.data()) - d.data(), c.offset) << c.bits << " bits";
    }
    auto core = CoreDib(8, 8, 8);
    // A core header is 12 bytes and its table entries are 3 bytes wide, so 8 bits gives 12 + 768 =
    // 780.
    EXPECT_EQ(FindDIBBits(core.data()) - core.data(), 12 + 3 * 256);
}

using DibFileTest = MachineTest;

// 640 pixels at 24 bits is a stride of 1920 bytes, and 480 rows give 921600. The file adds a
// 14-byte file header to the 40-byte header, so it is 921654 bytes with pixels at offset 54.
TEST_F(DibFileTest, SaveFixesSizeImageAndWritesTheFileHeader) {
    auto dib = InfoDib(640, 480, 24);
    // Pixel bytes after the header get a varying pattern, so the memcmp fails if any byte lands
    // out of place.
    for (size_t i = 40; i < dib.size(); ++i) dib[i] = static_cast<char>(i * 7);
    char name[] = "C:\\WINDOWS\\twain_32\\TQ4800\\camera.bmp";
    ASSERT_EQ(DIB_SaveFile(dib.data(), name), 1);
    // biSizeImage is checked in the caller's block, not the file, because DIB_SaveFile writes the
    // computed size back into the header it was given.
    EXPECT_EQ(DibRd32(&dib[bih::biSizeImage]), 921600u);
    std::vector<uint8_t> file = ReadHost(name);
    ASSERT_EQ(file.size(), 921654u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(DibRd32(&file[2]), 921654u);
    EXPECT_EQ(DibRd32(&file[6]), 0u);  // both reserved words
    EXPECT_EQ(DibRd32(&file[10]), 54u);
    // The whole caller block, with its updated biSizeImage, follows the 14-byte file header byte
    // for byte.
    EXPECT_EQ(std::memcmp(file.data() + 14, dib.data(), dib.size()), 0);
}

TEST_F(DibFileTest, SaveCountsTheColourTableAndKeepsRleSizes) {
    // 10 pixels at 8 bits is 80 bits, which rounds up to a 12-byte stride. Three rows are 36
    // bytes, after a 1024-byte table that the file offset counts.
    auto dib = InfoDib(10, 3, 8);  // stride 12, 256 colours
    char name[] = "\\pal.bmp";
    ASSERT_EQ(DIB_SaveFile(dib.data(), name), 1);
    std::vector<uint8_t> file = ReadHost(name);
    EXPECT_EQ(file.size(), 14u + 40 + 1024 + 36);
    EXPECT_EQ(DibRd32(&file[10]), 14u + 40 + 1024);
    EXPECT_EQ(DibRd32(&dib[bih::biSizeImage]), 36u);

    // For BI_RLE8 the stored size of 20 is kept, not the 36 the stride would give, and the file
    // length follows the stored size.
    auto rle = InfoDib(10, 3, 8, 0, 20, BI_RLE8);
    ASSERT_EQ(DIB_SaveFile(rle.data(), name), 1);
    EXPECT_EQ(DibRd32(&rle[bih::biSizeImage]), 20u);
    EXPECT_EQ(ReadHost(name).size(), 14u + 40 + 1024 + 20);
}

// A null bitmap, a null name and a core header each return 0. ExistsHost then shows the core
// refusal left no file behind.
TEST_F(DibFileTest, SaveRefusesMissingArgumentsAndOtherHeaders) {
    auto dib = InfoDib(4, 4, 24);
    char name[] = "\\x.bmp";
    EXPECT_EQ(DIB_SaveFile(nullptr, name), 0);
    EXPECT_EQ(DIB_SaveFile(dib.data(), nullptr), 0);
    auto core = CoreDib(4, 4, 24);
    EXPECT_EQ(DIB_SaveFile(core.data(), name), 0);
    EXPECT_FALSE(ExistsHost(name));
    // A path climbing above the drive root, and a directory that does not exist, are refused with
    // 0 too.
    char outside[] = "C:\\..\\..\\escape.bmp";
    EXPECT_EQ(DIB_SaveFile(dib.data(), outside), 0);
    char missingDir[] = "\\no\\such\\dir\\x.bmp";
    EXPECT_EQ(DIB_SaveFile(dib.data(), missingDir), 0);
}

// Saving and reading back gives a global block that holds only the bitmap, without the 14-byte
// file header, and is exactly as large.
TEST_F(DibFileTest, ReadFileRoundTrip) {
    auto dib = InfoDib(33, 17, 24);
    for (size_t i = 40; i < dib.size(); ++i) dib[i] = static_cast<char>(i);
    char name[] = "\\round.bmp";
    ASSERT_EQ(DIB_SaveFile(dib.data(), name), 1);
    HGLOBAL h = DIB_ReadFile(name);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GlobalSize(h), dib.size());
    char* p = static_cast<char*>(GlobalLock(h));
    EXPECT_EQ(std::memcmp(p, dib.data(), dib.size()), 0);
    // GlobalUnlock returns FALSE once the lock count drops to zero, so FALSE after one lock means
    // no lock was outstanding.
    EXPECT_FALSE(GlobalUnlock(h));  // it was handed over unlocked
    GlobalFree(h);
}

TEST_F(DibFileTest, ReadFileLargerThanOnePiece) {
    auto dib = InfoDib(300, 200, 24);  // 180040 bytes: several 32768-byte reads
    // The pattern changes from byte to byte across every piece, so a piece stored at the wrong
    // offset fails the comparison.
    for (size_t i = 40; i < dib.size(); ++i) dib[i] = static_cast<char>(i * 13);
    char name[] = "\\big.bmp";
    ASSERT_EQ(DIB_SaveFile(dib.data(), name), 1);
    HGLOBAL h = DIB_ReadFile(name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::memcmp(GlobalLock(h), dib.data(), dib.size()), 0);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST_F(DibFileTest, ReadFileRejectsWhatIsNotABitmap) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> notBm(100, 0);
    notBm[0] = 'M', notBm[1] = 'B';
    // The empty file and the 13-byte file are both shorter than the 14-byte file header. The third
    // file swaps the two type bytes so the signature check fails.
    const Case cases[] = {
        {"empty", {}},
        {"13 bytes", std::vector<uint8_t>(13, 'B')},
        {"wrong type", notBm},
    };
    char name[] = "\\bad.bmp";
    for (const Case& c : cases) {
        WriteHost(name, c.bytes);
        EXPECT_EQ(DIB_ReadFile(name), nullptr) << c.what;
    }
    char missing[] = "\\missing.bmp";
    EXPECT_EQ(DIB_ReadFile(missing), nullptr);
    // A bare file header is a bitmap of nothing: an empty block.
    std::vector<uint8_t> bare(14, 0);
    bare[0] = 'B', bare[1] = 'M';
    WriteHost(name, bare);
    HGLOBAL h = DIB_ReadFile(name);
    ASSERT_NE(h, nullptr);
    // With nothing after the header, the returned handle is non-null but has size 0.
    EXPECT_EQ(GlobalSize(h), 0u);
    GlobalFree(h);
}

TEST_F(DibFileTest, ReadFileOutOfMemory) {
    auto dib = InfoDib(4, 4, 24);
    char name[] = "\\x.bmp";
    ASSERT_EQ(DIB_SaveFile(dib.data(), name), 1);
    // Allocation failure is injected before the read, and the read reports it as null rather than
    // a handle.
    win32sim::FailGlobalAllocAfter(0);
    EXPECT_EQ(DIB_ReadFile(name), nullptr);
}

using DunmereTest = MachineTest;

TEST_F(DunmereTest, ZerosGiveMidGrey) {
    // 6144 input bytes fill 48 rows of 128 bytes, four bytes for each pair of the 64 pixels. The
    // output is 24-bit with a 192-byte stride and no colour table.
    std::vector<unsigned char> thumb(6144, 0);
    HGLOBAL h = DIB_FromDunmere(thumb.data());
    ASSERT_NE(h, nullptr);
    char* d = static_cast<char*>(GlobalLock(h));
    EXPECT_EQ(DIBWidth(d), 64u);
    EXPECT_EQ(DIBHeight(d), 48u);
    EXPECT_EQ(DibRd16(d + bih::biBitCount), 24);
    EXPECT_EQ(DIBNumColors(d), 0);
    EXPECT_EQ(GlobalSize(h), 40u + 192 * 48);
    const uint8_t* px = reinterpret_cast<const uint8_t*>(FindDIBBits(d));
    // All-zero input means luma 128 and no chroma contribution, so every channel comes out 128.
    for (int i = 0; i < 192 * 48; ++i) ASSERT_EQ(px[i], 128) << i;
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST_F(DunmereTest, ConversionClampsAndFlipsRows) {
    std::vector<unsigned char> thumb(6144, 0);
    // First input row, first pair: U 0, Y0 0, V 100, Y1 127.
    thumb[0] = 0, thumb[1] = 0, thumb[2] = 100, thumb[3] = 127;
    // A null input returns null before any allocation.
    EXPECT_EQ(DIB_FromDunmere(nullptr), nullptr);
    HGLOBAL h = DIB_FromDunmere(thumb.data());
    ASSERT_NE(h, nullptr);
    char* d = static_cast<char*>(GlobalLock(h));
    const uint8_t* top = reinterpret_cast<const uint8_t*>(FindDIBBits(d)) + 47 * 192;  // stored last
    // y 128: red 128 + 140.2 clamps to 255, green 128 - 71.414 truncates to 56, blue 128.
    EXPECT_EQ(top[0], 128);
    // Channels are stored blue, green, red, so index 1 is green and index 2 is red.
    EXPECT_EQ(top[1], 56);
    EXPECT_EQ(top[2], 255);
    // y 255: blue 255, green 255 - 71.414 -> 183, red clamps.
    EXPECT_EQ(top[3], 255);
    EXPECT_EQ(top[4], 183);
    EXPECT_EQ(top[5], 255);
    // The first stored row comes from the last input row, which is all zeros, so it stays at 128.
    const uint8_t* bottom = reinterpret_cast<const uint8_t*>(FindDIBBits(d));
    EXPECT_EQ(bottom[0], 128);
    EXPECT_EQ(bottom[2], 128);
    GlobalUnlock(h);
    GlobalFree(h);
    win32sim::FailGlobalAllocAfter(0);
    // Once allocation fails, the builder returns null instead of a handle.
    EXPECT_EQ(DIB_FromDunmere(thumb.data()), nullptr);
}
