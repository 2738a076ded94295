// The data source's product values and DS_ProcessSnapshot from the raw
// snapshot file to the camera file.
#include <cmath>
#include <cstring>
#include <vector>

#include "datasource/datasource.h"
#include "datasource/snapshot.h"
#include "decode/tone.h"
#include "dib/dib.h"
#include "rawrgb/rawrgb_internal.h"
#include "tests/machine_fixture.h"

namespace {

constexpr const char* kInfoDat = "C:\\WINDOWS\\system32\\drivers\\info.dat";
constexpr const char* kCameraFile = "C:\\WINDOWS\\twain_32\\TQ4800\\camera.bmp";
// The registry path in the form the machine store uses, to query, set and delete the product key
// directly.
const std::string kProductPath = std::string("HKEY_LOCAL_MACHINE\\") + kProductKey;

// A raw snapshot: header with unit gains and M = 16 x identity, then samples.
std::vector<uint8_t> Snapshot(int format, const std::vector<uint8_t>& samples) {
    // Header layout used here: byte 0 is the format and bytes 1 to 4 the whole file length. Bytes
    // 9 to 12 are the four gains (64 is unit gain, 128 doubles) and bytes 13 to 21 the 3x3 camera
    // matrix with 16 on its diagonal. Byte 22, the black level, and bytes 5 to 8, the offsets,
    // stay 0.
    std::vector<uint8_t> s(30, 0);
    s[0] = static_cast<uint8_t>(format);
    DibWr32(&s[1], static_cast<uint32_t>(30 + samples.size()));
    for (int i = 0; i < 4; ++i) s[9 + i] = 64;
    s[13] = s[17] = s[21] = 16;
    s[23] = 0x83, s[24] = 0x99, s[26] = 0x68, s[28] = 0x40;
    s.resize(30 + samples.size());
    std::copy(samples.begin(), samples.end(), s.begin() + 30);
    return s;
}

// 8-bit samples in the sensor's order: odd rows arrive pair-swapped.
std::vector<uint8_t> Format2(const std::vector<uint8_t>& plane) {
    // DS_UnpackSamples swaps each pair in odd rows, so pre-swapping here makes the unpacked plane
    // equal the input. The plane must be a whole 640 x 480 frame.
    std::vector<uint8_t> out = plane;
    for (int r = 1; r < 480; r += 2)
        for (int c = 0; c < 640; c += 2) std::swap(out[r * 640 + c], out[r * 640 + c + 1]);
    return out;
}

}  // namespace

class SnapshotTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The flag and the tone module's cache are global, so each test clears what an earlier one
        // left.
        g_DS_PictureProcessed = false;
        TONE_ResetCache();
        // The camera dialog's first writes create the product key.
        DS_WriteProductValue("Contrast", 0);
        DS_WriteProductValue("Gamma", 0);
    }
    // Pixel bytes of the stored camera file (after the 54 header bytes).
    std::vector<uint8_t> CameraPixels() {
        std::vector<uint8_t> f = ReadHost(kCameraFile);
        // 921654 is the 54 header bytes plus 640 x 480 x 3 pixel bytes. A wrong size returns an
        // empty vector, so ExpectUniform fails on its size check instead of reading past the data.
        EXPECT_EQ(f.size(), 921654u);
        if (f.size() != 921654u) return {};
        return std::vector<uint8_t>(f.begin() + 54, f.end());
    }
    void ExpectUniform(const std::vector<uint8_t>& px, int b, int g, int r) {
        ASSERT_EQ(px.size(), 921600u);
        // Pixels are checked as B, G, R triples. Only the first three mismatches are printed, but
        // all of them are counted.
        int bad = 0;
        for (size_t i = 0; i < px.size(); i += 3)
            if (px[i] != b || px[i + 1] != g || px[i + 2] != r) {
                if (bad++ < 3)
                    ADD_FAILURE() << "pixel " << i / 3 << ": " << int(px[i]) << "," << int(px[i + 1]) << ","
                                  << int(px[i + 2]) << " expected " << b << "," << g << "," << r;
            }
        EXPECT_EQ(bad, 0);
    }
};

TEST_F(MachineTest, ProductValues) {
    // A product key that cannot be opened reads as 0xFFFFFFFF, and on this default system no box
    // is shown.
    EXPECT_EQ(DS_ReadProductValue("Contrast"), 0xFFFFFFFFu);  // no key yet
    EXPECT_TRUE(win32sim::MessageBoxes().empty());            // Windows 2000 shows no box
    // Version 4.10 on the Windows platform makes the same failed read show one OK box captioned
    // with the product.
    win32sim::SetVersion(4, 10, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(DS_ReadProductValue("Contrast"), 0xFFFFFFFFu);
    ASSERT_EQ(win32sim::MessageBoxes().size(), 1u);
    EXPECT_EQ(win32sim::MessageBoxes()[0].text, "Can't open Registry");
    EXPECT_EQ(win32sim::MessageBoxes()[0].caption, "TQ4800");
    EXPECT_EQ(win32sim::MessageBoxes()[0].type, MB_OK);

    EXPECT_EQ(DS_WriteProductValue("Gamma", 5), 1);
    regsim::Value v;
    ASSERT_EQ(regsim::Store::Machine().Query(kProductPath, "Gamma", &v), regsim::Lookup::Found);
    EXPECT_EQ(v.type, REG_DWORD);
    EXPECT_EQ(v.data.size(), 4u);
    EXPECT_EQ(DS_ReadProductValue("Gamma"), 5u);
    // An absent value in an existing key reads 0, unlike the unopenable key's 0xFFFFFFFF.
    EXPECT_EQ(DS_ReadProductValue("Contrast"), 0u);  // missing value
    const uint8_t big[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    regsim::Store::Machine().Set(kProductPath, "Long", REG_BINARY, big, sizeof(big));
    // A value that is not four bytes long also reads 0.
    EXPECT_EQ(DS_ReadProductValue("Long"), 0u);
    EXPECT_EQ(DS_WriteProductValue("Gamma", 0xFFFFFFFFu), 1);
    // A stored 0xFFFFFFFF reads back the same as the missing-key result, so a caller cannot tell
    // the two apart.
    EXPECT_EQ(DS_ReadProductValue("gamma"), 0xFFFFFFFFu);  // names without case
    regsim::Store::Machine().SetWritesFail(true);
    // With registry writes failing, the write reports 0. Writes are switched back on so that later
    // code is not affected.
    EXPECT_EQ(DS_WriteProductValue("Gamma", 1), 0);
    regsim::Store::Machine().SetWritesFail(false);
}

TEST(SnapshotSteps, HeaderFields) {
    std::vector<uint8_t> raw(30, 0);
    raw[0] = 2;
    raw[5] = static_cast<uint8_t>(-7), raw[6] = 7, raw[7] = static_cast<uint8_t>(-128), raw[8] = 127;
    raw[9] = 200, raw[10] = 64, raw[11] = 255, raw[12] = 1;
    raw[13] = static_cast<uint8_t>(-3), raw[21] = 16;
    raw[22] = 255;
    DS_SnapHeader h = DS_DecodeSnapHeader(raw.data());
    EXPECT_EQ(h.format, 2);
    // Offsets are the signed bytes 5 to 8 divided by 4 with C++ integer division: -7 gives -1,
    // -128 gives -32 and 127 gives 31.
    const int offsets[4] = {-1, 1, -32, 31};  // divided by 4 toward zero
    const int gains[4] = {200, 64, 255, 1};   // unsigned
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.offset[i], offsets[i]);
        EXPECT_EQ(h.gain[i], gains[i]);
    }
    // The matrix bytes are read as signed, so the stored 253 comes back as -3.
    EXPECT_EQ(h.camera[0], -3);
    EXPECT_EQ(h.camera[8], 16);
    // The black level is byte 22 divided by 4: 255 gives 63.
    EXPECT_EQ(h.black, 63);
}

TEST(SnapshotSteps, ConversionMatrix) {
    const int8_t identity16[9] = {16, 0, 0, 0, 16, 0, 0, 0, 16};
    int R[9];
    DS_ConversionMatrix(identity16, R);
    // A is the base matrix. Its first row sums to 2048 and the other two to 0, so with M = 16 x
    // identity each entry is A times 16 divided by 16, which is A itself.
    const int A[9] = {608, 1212, 228, 1056, -891, -165, -363, -693, 1056};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(R[i], A[i]) << i;
    // One column of M mixes: R[i][0] = (A[i][0]*20 + A[i][1]*(-3) + A[i][2]*1) / 16.
    const int8_t mixed[9] = {20, 0, 0, -3, 16, 0, 1, 0, 16};
    DS_ConversionMatrix(mixed, R);
    EXPECT_EQ(R[0], (608 * 20 - 1212 * 3 + 228) / 16);     // 8752 / 16 = 547
    EXPECT_EQ(R[0], 547);
    EXPECT_EQ(R[3], (1056 * 20 + 891 * 3 - 165) / 16);     // 23628 / 16 = 1476
    // Division truncates toward zero: -4125 / 16 is -257.8 and gives -257, not -258.
    EXPECT_EQ(R[6], -(363 * 20 - 693 * 3 - 1056) / 16);    // -4125 / 16 truncates to -257
    EXPECT_EQ(R[6], -257);
    // Column 1 of the mixed M is 0, 16, 0, so the middle column of A passes unchanged.
    EXPECT_EQ(R[4], -891);
}

TEST(SnapshotSteps, UnpackFormats) {
    const int W = 4, H = 2;
    std::vector<uint8_t> plane(W * H);
    const uint8_t eight[] = {1, 2, 3, 4, 1, 2, 3, 4};
    // Format 2 uses one byte per sample with odd rows pair-swapped, so row 1's 1, 2, 3, 4 lands as
    // 2, 1, 4, 3.
    DS_UnpackSamples(2, eight, sizeof(eight), plane.data(), W, H);
    const uint8_t expected8[] = {1, 2, 3, 4, 2, 1, 4, 3};
    EXPECT_EQ(std::memcmp(plane.data(), expected8, 8), 0);

    // 16-bit little-endian samples keep their top 8 of 10 bits.
    const uint8_t sixteen[] = {0xFF, 0x03, 0x00, 0x01, 0x03, 0x00, 0x04, 0x00,
                               0x00, 0x00, 0x80, 0x02, 0xFF, 0xFF, 0x10, 0x00};
    std::fill(plane.begin(), plane.end(), 0);
    // Format 0 divides each little-endian word by 4 and cuts it to a byte, so 0x0280 (640) becomes
    // 160.
    DS_UnpackSamples(0, sixteen, sizeof(sixteen), plane.data(), W, H);
    const uint8_t expected16[] = {255, 64, 0, 1, 0, 160, 255, 4};  // 0xFFFF / 4 = 16383 keeps its low byte
    for (int i = 0; i < 8; ++i) EXPECT_EQ(plane[i], expected16[i]) << i;

    std::fill(plane.begin(), plane.end(), 0);
    // An unknown format leaves the plane as it was.
    DS_UnpackSamples(5, eight, sizeof(eight), plane.data(), W, H);
    for (uint8_t v : plane) EXPECT_EQ(v, 0);

    // Odd width: the unpaired last byte of an odd row stays 0.
    std::vector<uint8_t> odd(3 * 2, 0);
    const uint8_t three[] = {9, 8, 7, 6, 5, 4};
    DS_UnpackSamples(2, three, sizeof(three), odd.data(), 3, 2);
    // In row 1 the pair 6, 5 is swapped, while the trailing 4 has no partner and is not copied.
    const uint8_t expectedOdd[] = {9, 8, 7, 5, 6, 0};
    EXPECT_EQ(std::memcmp(odd.data(), expectedOdd, 6), 0);

    // Sample bytes per frame: two per sample for format 0, one for format 2, and none for an
    // unknown format.
    EXPECT_EQ(DS_SampleBytes(0, 640, 480), 614400u);
    EXPECT_EQ(DS_SampleBytes(2, 640, 480), 307200u);
    EXPECT_EQ(DS_SampleBytes(1, 640, 480), 0u);
}

TEST(SnapshotSteps, YuvToBgr) {
    struct Case {
        int y, v, u;
        int b, g, r;
    };
    // Inputs are y, v, u and outputs b, g, r, in place. The cases fit red = (1024y + 1436v) >> 10,
    // green = (1024y - 731v - 352u) >> 10 and blue = (1024y + 1815u) >> 10, each clamped to
    // 0..255. For 100, -50, 20, red is 30600 >> 10 = 29. The shift floors negatives, so -1436 >>
    // 10 is -2.
    const Case cases[] = {
        {128, 0, 0, 128, 128, 128},
        {255, 127, 0, 255, 164, 255},   // red clamps; green (261120 - 92837) >> 10 = 164
        {100, -50, 20, 135, 128, 29},   // hand-computed with the fixed-point factors
        {0, -1, 0, 0, 0, 0},            // -1436 >> 10 = -2 clamps to 0
        {10, 0, -128, 0, 54, 10},       // blue (10240 - 232320) >> 10 < 0; green (10240 + 45056) >> 10 = 54
    };
    for (const Case& c : cases) {
        uint8_t p[3] = {static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.v), static_cast<uint8_t>(c.u)};
        DS_YuvToBgr(p, 1);
        EXPECT_EQ(p[0], c.b) << c.y << " " << c.v << " " << c.u;
        EXPECT_EQ(p[1], c.g) << c.y << " " << c.v << " " << c.u;
        EXPECT_EQ(p[2], c.r) << c.y << " " << c.v << " " << c.u;
    }
}

TEST_F(SnapshotTest, FlatFormat2FrameBecomesAFlatGreyFile) {
    // 45 after the levels is 100; the base matrix's luma row sums to 2048, the others to 0.
    WriteHost(kInfoDat, Snapshot(2, std::vector<uint8_t>(307200, 45)));
    DS_ProcessSnapshot(640, 480);
    EXPECT_TRUE(g_DS_PictureProcessed);
    std::vector<uint8_t> f = ReadHost(kCameraFile);
    ASSERT_EQ(f.size(), 921654u);
    EXPECT_EQ(DibRd32(&f[10]), 54u);
    EXPECT_EQ(DibRd32(&f[14 + bih::biWidth]), 640u);
    EXPECT_EQ(DibRd32(&f[14 + bih::biHeight]), 480u);
    EXPECT_EQ(DibRd16(&f[14 + bih::biBitCount]), 24);
    EXPECT_EQ(DibRd32(&f[14 + bih::biSizeImage]), 921600u);
    EXPECT_EQ(DibRd32(&f[14 + bih::biXPelsPerMeter]), 4724u);
    EXPECT_EQ(DibRd32(&f[14 + bih::biYPelsPerMeter]), 4724u);
    ExpectUniform(CameraPixels(), 100, 100, 100);
    auto dbg = win32sim::DebugOutput();
    ASSERT_FALSE(dbg.empty());
    // The last debug line names the snapshot's format byte.
    EXPECT_EQ(dbg.back(), "Property Byte : 2 \n");
}

TEST_F(SnapshotTest, ColoursFollowTheMosaic) {
    // Phase 1 after the levels: A 200, green 100, C 49. Luma (608*200 + 1212*100
    // + 228*49) / 2048 = 124, V 114015/2048 = 55, U -90156/2048 = -44; then
    // red (1024*124 + 1436*55) >> 10 = 201, green 99, blue 46.
    std::vector<uint8_t> plane(307200);
    for (int r = 0; r < 480; ++r)
        for (int c = 0; c < 640; ++c) {
            // Site classifies each position of the phase-1 mosaic. Sites 1 and -1 get 130 and 24,
            // which the levels carry to 200 and 49, and every other site is green at 45, which
            // becomes 100.
            int s = pixmend::Site(1, r, c);
            plane[r * 640 + c] = s == 1 ? 130 : s == -1 ? 24 : 45;
        }
    // Format2 pre-swaps the odd rows, so the unpacked plane is exactly this mosaic.
    WriteHost(kInfoDat, Snapshot(2, Format2(plane)));
    DS_ProcessSnapshot(640, 480);
    ExpectUniform(CameraPixels(), 46, 99, 201);
}

TEST_F(SnapshotTest, Format0SamplesAndHeaderLevels) {
    // 16-bit samples 180 -> 45 -> 100 after the levels.
    std::vector<uint8_t> samples(614400);
    // Low byte 180 and high byte 0 give 180 / 4 = 45, the same level as the flat format-2 frame.
    for (size_t i = 0; i < samples.size(); i += 2) samples[i] = 180;
    WriteHost(kInfoDat, Snapshot(0, samples));
    DS_ProcessSnapshot(640, 480);
    ExpectUniform(CameraPixels(), 100, 100, 100);

    // Black level byte 80 -> 20, offset bytes 64 -> +16, gains 128 (x2): (45 - 20 + 16) * 2 = 82 -> 155.
    std::vector<uint8_t> snap = Snapshot(0, samples);
    snap[22] = 80;
    for (int i = 0; i < 4; ++i) snap[5 + i] = 64, snap[9 + i] = 128;
    WriteHost(kInfoDat, snap);
    DS_ProcessSnapshot(640, 480);
    ExpectUniform(CameraPixels(), 155, 155, 155);
}

TEST_F(SnapshotTest, ContrastAndGammaFromTheRegistry) {
    WriteHost(kInfoDat, Snapshot(2, std::vector<uint8_t>(307200, 45)));
    struct Case {
        DWORD contrast, gamma;
        int expected;
    };
    // Gamma 5 is the square root curve: floor(255 * sqrt(100 / 255)) = 159.
    const int gamma5 = static_cast<int>(std::floor(255.0 * std::sqrt(100.0 / 255.0)));
    ASSERT_EQ(gamma5, 159);
    // The values are read again for each snapshot. Alternating 0 and 5 checks that the gamma-5
    // curve is not kept once the registry returns to 0, and the plain curve not kept once it
    // returns to 5.
    const Case cases[] = {{0, 0, 100}, {0, 5, gamma5}, {0, 0, 100}, {0, 5, gamma5}};
    for (const Case& c : cases) {
        DS_WriteProductValue("Contrast", c.contrast);
        DS_WriteProductValue("Gamma", c.gamma);
        DS_ProcessSnapshot(640, 480);
        ExpectUniform(CameraPixels(), c.expected, c.expected, c.expected);
    }
    // The same curve as the table at the documented point.
    TONE_MakeCGTbl(0, 5);
    // Worked: 255 x sqrt(128 / 255) = 180.7, floored to 180.
    EXPECT_EQ(gApplyTbl[128], 180);
    // A strong contrast darkens a below-middle grey.
    DS_WriteProductValue("Contrast", 10000);
    DS_WriteProductValue("Gamma", 0);
    DS_ProcessSnapshot(640, 480);
    std::vector<uint8_t> px = CameraPixels();
    ASSERT_FALSE(px.empty());
    // 100 is below the middle value 128, so a darker result shows the contrast curve acting; the
    // picture stays a uniform grey.
    EXPECT_LT(px[0], 100);
    ExpectUniform(px, px[0], px[0], px[0]);
}

TEST_F(SnapshotTest, UnopenableProductKeyReadsMinusOneForContrastAndGamma) {
    // With the key gone both reads give 0xFFFFFFFF, which reaches the tone table as -1, -1.
    regsim::Store::Machine().DeleteKey(kProductPath);
    WriteHost(kInfoDat, Snapshot(2, std::vector<uint8_t>(307200, 45)));
    DS_ProcessSnapshot(640, 480);
    // -1 and -1: the contrast-0 control points and gamma row 0 (the tone
    // module's own table is the reference here).
    TONE_ResetCache();
    TONE_MakeCGTbl(-1, -1);
    const int expected = gApplyTbl[100];
    // The value must differ from 100, so that a picture made with the 0, 0 curve would fail here.
    EXPECT_NE(expected, 100);
    ExpectUniform(CameraPixels(), expected, expected, expected);
}

TEST_F(SnapshotTest, UnknownFormatStoresABlackPicture) {
    // Format 1 has a sample size of 0, so the 30-byte header alone is a whole snapshot. The
    // picture is still stored, all black.
    WriteHost(kInfoDat, Snapshot(1, {}));
    DS_ProcessSnapshot(640, 480);
    EXPECT_TRUE(g_DS_PictureProcessed);
    ExpectUniform(CameraPixels(), 0, 0, 0);
}

TEST_F(SnapshotTest, NoPictureWithoutAWholeSnapshot) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> header = Snapshot(2, {});
    // Each of these is refused without a box, without setting the flag and without writing the
    // file: a snapshot one byte short, a header cut to 29 bytes, and format 0 given 307200 bytes
    // when it needs 614400.
    const Case cases[] = {
        {"header only", header},
        {"one sample short", Snapshot(2, std::vector<uint8_t>(307199, 45))},
        {"29 bytes", std::vector<uint8_t>(header.begin(), header.begin() + 29)},
        {"format 0 with 8-bit samples", Snapshot(0, std::vector<uint8_t>(307200, 45))},
    };
    for (const Case& c : cases) {
        WriteHost(kInfoDat, c.bytes);
        DS_ProcessSnapshot(640, 480);
        EXPECT_FALSE(g_DS_PictureProcessed) << c.what;
        EXPECT_FALSE(ExistsHost(kCameraFile)) << c.what;
    }
    EXPECT_TRUE(win32sim::MessageBoxes().empty());
}

TEST_F(SnapshotTest, MissingOrEmptyRawFile) {
    // With no raw file at all nothing happens and no box appears, whereas an empty file shows the
    // read error box.
    DS_ProcessSnapshot(640, 480);
    EXPECT_FALSE(g_DS_PictureProcessed);
    EXPECT_TRUE(win32sim::MessageBoxes().empty());

    WriteHost(kInfoDat, {});
    DS_ProcessSnapshot(640, 480);
    EXPECT_FALSE(g_DS_PictureProcessed);
    EXPECT_FALSE(ExistsHost(kCameraFile));
    ASSERT_EQ(win32sim::MessageBoxes().size(), 1u);
    EXPECT_EQ(win32sim::MessageBoxes()[0].text, "Raw data read error");
    EXPECT_EQ(win32sim::MessageBoxes()[0].caption, "TQ4800");
}

TEST_F(SnapshotTest, SystemVersionsAndSnapImage) {
    WriteHost(kInfoDat, Snapshot(2, std::vector<uint8_t>(307200, 45)));
    struct Case {
        DWORD major, minor;
        bool snapImage, expected;
    };
    const Case cases[] = {
        {4, 10, false, true},   // Windows 98 reads the file
        {5, 1, false, true},    // major version 5
        {4, 0, false, false},   // older: "SnapImage" 0 means no snapshot
        {4, 0, true, true},     // ... and a non-zero one a snapshot in the file
        {6, 0, false, false},   // the version test only knows 4.10+ and 5.x
    };
    for (const Case& c : cases) {
        // Each case starts with no camera file and a cleared flag, so both results belong to this
        // case alone.
        std::filesystem::remove(Host(kCameraFile));
        g_DS_PictureProcessed = false;
        win32sim::SetVersion(c.major, c.minor);
        // SnapImage is rewritten in every case, but only the older-version cases depend on it.
        DS_WriteProductValue("SnapImage", c.snapImage ? 0x81234000u : 0);
        DS_ProcessSnapshot(640, 480);
        EXPECT_EQ(g_DS_PictureProcessed, c.expected) << c.major << "." << c.minor;
        EXPECT_EQ(ExistsHost(kCameraFile), c.expected) << c.major << "." << c.minor;
    }
}

TEST_F(SnapshotTest, MissingCameraFolderStillSetsTheFlag) {
    std::filesystem::remove_all(root_ / "WINDOWS" / "twain_32");
    WriteHost(kInfoDat, Snapshot(2, std::vector<uint8_t>(307200, 45)));
    // The flag is set even though the camera file cannot be written into the missing folder.
    DS_ProcessSnapshot(640, 480);
    EXPECT_TRUE(g_DS_PictureProcessed);
    EXPECT_FALSE(ExistsHost(kCameraFile));
}

TEST_F(SnapshotTest, OutOfMemoryAtEveryAllocation) {
    WriteHost(kInfoDat, Snapshot(2, std::vector<uint8_t>(307200, 45)));
    DS_WriteProductValue("Gamma", 3);
    for (long n = 0; n < 5; ++n) {
        g_DS_PictureProcessed = false;
        std::filesystem::remove(Host(kCameraFile));
        // Sets when GlobalAlloc starts failing, for n = 0 to 4 in turn. No run may leave a file,
        // and -1 restores normal allocation before the check.
        win32sim::FailGlobalAllocAfter(n);
        DS_ProcessSnapshot(640, 480);
        win32sim::FailGlobalAllocAfter(-1);
        EXPECT_FALSE(ExistsHost(kCameraFile)) << n;
    }
    // A final run with allocation restored writes the file, so no failed run left the code unable
    // to finish.
    DS_ProcessSnapshot(640, 480);
    EXPECT_TRUE(ExistsHost(kCameraFile));
}
