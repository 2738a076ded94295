// The transfers' camera file reader: bitmap files and bare bitmap headers,
// core headers widened, the pixel offset honoured, and what it refuses.
#include <cstring>
#include <vector>

#include "datasource/twain_source.h"
#include "dib/dib.h"
#include "tests/machine_fixture.h"

namespace {

// Builds a 40-byte info header. It holds size 40, the width, the height, one plane, the bit count,
// the image size at offset 20 and the colours-used count at offset 32. Every other field is zero,
// and a negative width goes in as its two's-complement bits.
std::vector<uint8_t> Info(int32_t w, int32_t h, uint16_t bits, uint32_t colours = 0, uint32_t image = 0) {
    std::vector<uint8_t> b(40, 0);
    DibWr32(&b[0], 40);
    DibWr32(&b[4], static_cast<uint32_t>(w));
    DibWr32(&b[8], static_cast<uint32_t>(h));
    DibWr16(&b[12], 1);
    DibWr16(&b[14], bits);
    DibWr32(&b[20], image);
    DibWr32(&b[32], colours);
    return b;
}

// Builds the 14-byte file header: the two signature bytes, the stated total size at offset 2 and
// the pixel offset at offset 10, with the reserved bytes zero.
std::vector<uint8_t> FileHeader(uint32_t total, uint32_t offset) {
    std::vector<uint8_t> b(14, 0);
    b[0] = 'B';
    b[1] = 'M';
    DibWr32(&b[2], total);
    DibWr32(&b[10], offset);
    return b;
}

// Joins the parts in the order given, so a test file reads header, info header, table and pixels
// front to back.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class CameraFile : public MachineTest {
protected:
    // The block read from `bytes`, as bytes; empty when refused.
    std::vector<uint8_t> Read(const std::vector<uint8_t>& bytes) {
        // Every call uses the same path, so each file image replaces the one before it.
        WriteHost("C:\\camera.bmp", bytes);
        HGLOBAL h = DS_ReadCameraFile("C:\\camera.bmp");
        if (!h) return {};
        const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
        // The copy spans the block's full allocated size, so any bytes past the image would show
        // up in the comparisons.
        std::vector<uint8_t> out(p, p + GlobalSize(h));
        GlobalUnlock(h);
        GlobalFree(h);
        return out;
    }
};

// Two pixels at 24 bits are 6 bytes, padded to 8 per row, so two rows give 16. The answer drops
// the 14-byte file header, leaving 40 + 16 bytes. Info's zero image size is replaced by 16, and 24
// bits carry no colour table.
TEST_F(CameraFile, BitmapFileWithComputedSizes) {
    std::vector<uint8_t> pixels(8 * 2);  // 2 x 2 at 24 bits: rows of 8 bytes
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i + 1);
    const std::vector<uint8_t> got = Read(Cat({FileHeader(70, 54), Info(2, 2, 24), pixels}));
    ASSERT_EQ(got.size(), 40u + 16u);
    EXPECT_EQ(DibRd32(&got[bih::biSizeImage]), 16u);
    EXPECT_EQ(DibRd32(&got[bih::biClrUsed]), 0u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), got.begin() + 40));
}

// The offset 14 + 40 + 8 + 6 = 68 points past the six 0xEE filler bytes. The reader keeps the
// two-entry table at 40 and places the pixels straight after it at 48, so the gap never reaches
// the block. Four pixels at 8 bits make 4-byte rows, 8 bytes for two rows.
TEST_F(CameraFile, PixelOffsetHonouredAndPaletteFilled) {
    // An 8-bit picture: its two-entry table, then a gap, then the pixels.
    std::vector<uint8_t> table = {1, 2, 3, 0, 4, 5, 6, 0};
    std::vector<uint8_t> pixels = {9, 9, 9, 9, 8, 8, 8, 8};
    const std::vector<uint8_t> got =
        Read(Cat({FileHeader(0, 14 + 40 + 8 + 6), Info(4, 2, 8, 2), table, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, pixels}));
    ASSERT_EQ(got.size(), 40u + 8u + 8u);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), got.begin() + 40));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), got.begin() + 48));
}

// With no file header the file begins at the info header. Two pixels at 24 bits pad to an 8-byte
// row, so the block is 40 + 8 bytes and the pixels start at 40.
TEST_F(CameraFile, BareHeaderIgnoresNothingButTheFileHeader) {
    std::vector<uint8_t> pixels(8, 7);
    const std::vector<uint8_t> got = Read(Cat({Info(2, 1, 24), pixels}));
    ASSERT_EQ(got.size(), 48u);
    EXPECT_EQ(got[40], 7);
}

TEST_F(CameraFile, CoreHeaderWidened) {
    // 4 bits, 16 three-byte entries, then 2 rows of 4 bytes.
    std::vector<uint8_t> core(12, 0);
    DibWr32(&core[0], 12);
    DibWr16(&core[4], 3);
    DibWr16(&core[6], 2);
    DibWr16(&core[8], 1);
    DibWr16(&core[10], 4);
    std::vector<uint8_t> table;
    for (int i = 0; i < 16; ++i) table.insert(table.end(), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)});
    std::vector<uint8_t> pixels = {0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0};
    // The file header's pixel offset is 0 here, and the pixels are still taken from right after
    // the table. Width 3 at 4 bits is 12 bits, padded to 4 bytes per row. The 16 entries widen
    // from 3 to 4 bytes, giving 40 + 64 + 8.
    const std::vector<uint8_t> got = Read(Cat({FileHeader(0, 0), core, table, pixels}));
    ASSERT_EQ(got.size(), 40u + 64u + 8u);
    EXPECT_EQ(DibRd32(&got[bih::biSize]), 40u);
    EXPECT_EQ(DibRd32(&got[bih::biWidth]), 3u);
    EXPECT_EQ(DibRd16(&got[bih::biBitCount]), 4);
    EXPECT_EQ(DibRd32(&got[bih::biClrUsed]), 16u);
    // Entry 5 is bytes 5, 6, 7 in the file; widened, it sits at 40 + 20 with a zero fourth byte.
    EXPECT_EQ(got[40 + 5 * 4 + 0], 5);  // entry 5 widened to four bytes
    EXPECT_EQ(got[40 + 5 * 4 + 2], 7);
    EXPECT_EQ(got[40 + 5 * 4 + 3], 0);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), got.begin() + 104));
}

TEST_F(CameraFile, Refused) {
    // Each case is a file image the reader must refuse: an empty file, a header size other than 40
    // or 12, and fewer than 40 header bytes. The rest have sizes, table counts or offsets that
    // reach past the bytes present. 0x40000000 four-byte entries come to 2^32 bytes, which would
    // wrap to zero in 32-bit arithmetic.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"empty", {}},
        {"header size 108", Cat({FileHeader(0, 0), [] { auto i = Info(2, 2, 24); DibWr32(&i[0], 108); return i; }()})},
        {"short header", Cat({FileHeader(0, 0), std::vector<uint8_t>(20, 0)})},
        {"pixels beyond the file", Cat({FileHeader(0, 54), Info(640, 480, 24)})},
        {"stated size beyond the file", Cat({FileHeader(0, 54), Info(1, 1, 24, 0, 0x7FFFFFFF), std::vector<uint8_t>(4)})},
        {"colour table beyond the file", Cat({FileHeader(0, 0), Info(1, 1, 24, 0x40000000), std::vector<uint8_t>(4)})},
        {"pixel offset beyond the file", Cat({FileHeader(0, 0xFFFFFF00u), Info(1, 1, 24), std::vector<uint8_t>(4)})},
        {"negative width", Cat({FileHeader(0, 54), Info(-2, 1, 24), std::vector<uint8_t>(8)})},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE names the failing case in the output.
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Read(c.file).empty());
    }
    // A path with no file gives a null handle too, and none of the refusals above shows a message
    // box.
    EXPECT_EQ(DS_ReadCameraFile("C:\\missing.bmp"), nullptr);
    EXPECT_TRUE(win32sim::MessageBoxes().empty());
}

TEST_F(CameraFile, GrowingTheBlockFailsWithItsBox) {
    std::vector<uint8_t> pixels(8, 1);
    WriteHost("C:\\camera.bmp", Cat({FileHeader(0, 54), Info(2, 1, 24), pixels}));
    win32sim::FailGlobalAllocAfter(1);  // the header's block, not the grown one
    EXPECT_EQ(DS_ReadCameraFile("C:\\camera.bmp"), nullptr);
    // Disarmed again before the checks, so later allocations in the test run do not fail.
    win32sim::FailGlobalAllocAfter(-1);
    // The failed grow is the refusal that shows a box: exactly one, with an OK button.
    ASSERT_EQ(win32sim::MessageBoxes().size(), 1u);
    EXPECT_EQ(win32sim::MessageBoxes()[0].text, "Allociation Failed.");
    EXPECT_EQ(win32sim::MessageBoxes()[0].caption, "Duviro Redere");
    EXPECT_EQ(win32sim::MessageBoxes()[0].type, static_cast<UINT>(MB_OK));
}

}  // namespace
