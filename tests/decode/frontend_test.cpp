// Conversion front end: headers and mode words, set-up caching, output rules,
// null frames, pass-through embedding, size adaptation and the frame mark.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>
#include <random>
#include <vector>

#include "decode/colour.h"
#include "decode/decode_mem.h"
#include "decode/dsp.h"
#include "decode/rhx2fmt.h"
#include "decode/tb140_decomp.h"
#include "decode/tone.h"
#include "encode/tq_encode.h"
#include "tests/decode/stream_writer.h"

namespace {

// Counts allocations that succeeded; a refused request is not counted.
int g_allocs = 0;
int g_failAfter = -1;  // fail allocations once this many succeeded (-1: never)

void* CountingAlloc(size_t bytes, uint32_t tag) {
    EXPECT_EQ(TQDEC_POOL_TAG, tag);
    // With g_failAfter = n, the first n requests succeed and every later one returns null, so n =
    // 0 refuses the very first buffer.
    if (g_failAfter >= 0 && g_allocs >= g_failAfter) return nullptr;
    ++g_allocs;
    return std::malloc(bytes);
}
void CountingFree(void* p) { std::free(p); }

class FrontEnd : public ::testing::Test {
protected:
    // Any set-up left by an earlier test is freed before the counting allocator is installed and
    // the count zeroed. Each test therefore starts from no set-up and counts its own allocations.
    void SetUp() override {
        RHX2Fmt_Free();
        TQDEC_SetAllocator(CountingAlloc, CountingFree);
        g_allocs = 0;
        g_failAfter = -1;
        RHX2Fmt_Prop_Contrast_Gamma(0, 0);
        // Contrast and gamma 0 and an emptied tone cache keep tone mapping out of the picture
        // unless a test turns it on.
        TONE_ResetCache();
    }
    void TearDown() override {
        // Frees the set-up while CountingAlloc and CountingFree are still installed, then removes
        // them and resets the tone settings for the next test.
        RHX2Fmt_Free();
        TQDEC_SetAllocator(nullptr, nullptr);
        RHX2Fmt_Prop_Contrast_Gamma(0, 0);
    }
};

// A 160x120 frame whose every strip has lowest band row 0 = `value`, so the
// whole picture decodes flat: luma and chroma 128 + 2*value.
std::vector<uint8_t> FlatFrame(const std::vector<uint8_t>& header, int W, int H, int8_t value) {
    std::vector<int8_t> c(static_cast<size_t>(W) * H * 3 / 2, 0);
    // Steps one 32-coefficient block at a time. c[b] and c[b + 1] are the block's two plain
    // positions, and every other position stays 0.
    for (size_t b = 0; b < c.size(); b += 32) c[b] = c[b + 1] = value;
    std::vector<uint8_t> f = header;
    const auto p = dectest::EncodeBlocks(c);
    f.insert(f.end(), p.begin(), p.end());
    return f;
}

std::vector<uint8_t> RandomFrame(const std::vector<uint8_t>& header, int W, int H, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int8_t> c(static_cast<size_t>(W) * H * 3 / 2, 0);
    for (size_t i = 0; i < c.size(); ++i) {
        // Plain positions always get a value, and other positions get one with a one-in-five
        // chance, each value in -20..20.
        if (i % 32 < 2 || rng() % 5 == 0) c[i] = static_cast<int8_t>(static_cast<int>(rng() % 41) - 20);
    }
    std::vector<uint8_t> f = header;
    const auto p = dectest::EncodeBlocks(c);
    f.insert(f.end(), p.begin(), p.end());
    return f;
}

// The decoder's picture without the front end's mark (the set-up is the current one).
std::vector<uint8_t> Unmarked(const std::vector<uint8_t>& frame, size_t headerBytes) {
    // The buffer size comes from g_tb140, so it is the width and height of whatever set-up the
    // last front-end call left.
    std::vector<uint8_t> out(static_cast<size_t>(g_tb140.width) * g_tb140.height * 3 / 2);
    EXPECT_TRUE(TB140_Decompress(frame.data() + headerBytes, frame.size() - headerBytes, out.data()));
    return out;
}

// Size code 2 selects 160x120. The word has bit 0x100 set, the bit RawFrameIsNotDecoded clears to
// make a frame raw.
const uint32_t kMode160 = dectest::ModeWord(2, 1, 1, 1, 0, 0, 0, 0);

uint8_t DecodeRhc2(std::vector<uint8_t>& f, std::vector<uint8_t>& out, int sW, int sH, int dW, int dH, uint32_t fourcc) {
    // len carries the buffer size in and the written length out.
    uint32_t len = static_cast<uint32_t>(out.size());
    const uint8_t ok = RHX2Fmt_RHC2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), out.data(), &len, sW, sH, dW,
                                              dH, fourcc);
    // A successful planar decode must report exactly the buffer size. The RGB24 length is not
    // compared here.
    if (ok && fourcc != FOURCC_RGB24) {
        EXPECT_EQ(out.size(), len);
    }
    // A failed decode must report a length of 0.
    if (!ok) {
        EXPECT_EQ(0u, len);
    }
    return ok;
}

TEST(ModeWords, Rhc2HeaderBytesInPlace) {
    const uint8_t h[7] = {0xFF, 0xF6, 0xAA, 0xBB, 0x35, 0x9C, 0xE7};
    EXPECT_EQ(0x279C3506u, RHX2Fmt_ModeWordRHC2(h));
}

TEST(ModeWords, Rhs2FieldByField) {
    struct Case {
        dectest::Rhs2Fields f;
    };
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) {
        dectest::Rhs2Fields f;
        f.size = static_cast<int>(rng() % 32);
        f.th1 = rng() % 8, f.th2 = rng() % 8, f.th3 = rng() % 8;
        f.q1d = rng() % 8, f.q2d = rng() % 8, f.q3d = rng() % 8, f.q3a = rng() % 8, f.t3a = rng() % 4;
        auto h = dectest::Rhs2Header(f);
        const uint32_t m = RHX2Fmt_ModeWordRHS2(h.data());
        // The mode word packs size in bits 0 to 4, bit 8 always set, th1, th2, th3, q1d, q2d, q3d
        // and q3a in three-bit fields from bit 9 to bit 29, and t3a in bits 30 and 31.
        EXPECT_EQ(static_cast<uint32_t>(f.size), m & 0x1F);
        EXPECT_EQ(1u, (m >> 8) & 1);
        EXPECT_EQ(static_cast<uint32_t>(f.th1), (m >> 9) & 7);
        EXPECT_EQ(static_cast<uint32_t>(f.th2), (m >> 12) & 7);
        EXPECT_EQ(static_cast<uint32_t>(f.th3), (m >> 15) & 7);
        EXPECT_EQ(static_cast<uint32_t>(f.q1d), (m >> 18) & 7);
        EXPECT_EQ(static_cast<uint32_t>(f.q2d), (m >> 21) & 7);
        EXPECT_EQ(static_cast<uint32_t>(f.q3d), (m >> 24) & 7);
        EXPECT_EQ(static_cast<uint32_t>(f.q3a), (m >> 27) & 7);
        EXPECT_EQ(static_cast<uint32_t>(f.t3a), m >> 30);
    }
}

TEST_F(FrontEnd, SameHeaderSetsUpOnceAndAnyChangeAgain) {
    auto f = FlatFrame(dectest::Rhc2Header(kMode160), 160, 120, 0);
    std::vector<uint8_t> out(160 * 120 * 3 / 2);
    ASSERT_TRUE(DecodeRhc2(f, out, 160, 120, 160, 120, FOURCC_I420));
    EXPECT_EQ(3, g_allocs);  // coefficient buffer and two work frames
    // CurPhyMode holds the mode word of the current set-up. The same header again allocates
    // nothing, which is why the count stays at 3.
    EXPECT_EQ(kMode160, CurPhyMode);
    EXPECT_EQ(1, InitializeFlag);
    ASSERT_TRUE(DecodeRhc2(f, out, 160, 120, 160, 120, FOURCC_I420));
    EXPECT_EQ(3, g_allocs);
    // Only q1d differs.
    auto g = FlatFrame(dectest::Rhc2Header(kMode160 | (1u << 18)), 160, 120, 0);
    ASSERT_TRUE(DecodeRhc2(g, out, 160, 120, 160, 120, FOURCC_I420));
    // Any difference in the word leads to a full new set-up with three more allocations.
    EXPECT_EQ(6, g_allocs);
    EXPECT_EQ(kMode160 | (1u << 18), CurPhyMode);
    RHX2Fmt_Free();
    // Free resets the cached word and flag and drops the work frame, so the next decode sets up
    // again even with the same header, bringing the count to 9.
    EXPECT_EQ(0xFFFFFFFFu, CurPhyMode);
    EXPECT_EQ(0, InitializeFlag);
    EXPECT_EQ(nullptr, TempFrame);
    ASSERT_TRUE(DecodeRhc2(g, out, 160, 120, 160, 120, FOURCC_I420));
    EXPECT_EQ(9, g_allocs);
}

TEST_F(FrontEnd, FailedSetupIsTriedAgain) {
    // Size code 3 is invalid on RHC2.
    auto bad = FlatFrame(dectest::Rhc2Header(dectest::ModeWord(3, 0, 0, 0, 0, 0, 0, 0)), 160, 120, 0);
    std::vector<uint8_t> out(160 * 120 * 3 / 2);
    EXPECT_FALSE(DecodeRhc2(bad, out, 160, 120, 160, 120, FOURCC_I420));
    // A rejected size code leaves InitializeFlag at 0, so no half-built set-up is taken as ready.
    EXPECT_EQ(0, InitializeFlag);

    // Allocation failures at each of the three buffers.
    auto f = FlatFrame(dectest::Rhc2Header(kMode160), 160, 120, 0);
    // n = 0, 1 and 2 make the first, second or third buffer fail. CurPhyMode must not record
    // kMode160 afterwards, so the next call, with allocation restored, sets up again and succeeds.
    for (int n = 0; n < 3; ++n) {
        RHX2Fmt_Free();
        g_allocs = 0;
        g_failAfter = n;
        EXPECT_FALSE(DecodeRhc2(f, out, 160, 120, 160, 120, FOURCC_I420)) << n;
        EXPECT_NE(kMode160, CurPhyMode) << n;
        g_failAfter = -1;
        EXPECT_TRUE(DecodeRhc2(f, out, 160, 120, 160, 120, FOURCC_I420)) << n;
    }
}

TEST_F(FrontEnd, RawFrameIsNotDecoded) {
    // With bit 0x100 cleared the frame counts as raw. The call fails and writes none of out.
    auto f = FlatFrame(dectest::Rhc2Header(kMode160 & ~0x100u), 160, 120, 0);
    std::vector<uint8_t> out(160 * 120 * 3 / 2, 9);
    EXPECT_FALSE(DecodeRhc2(f, out, 160, 120, 160, 120, FOURCC_I420));
    for (uint8_t b : out) ASSERT_EQ(9, b);
}

TEST_F(FrontEnd, OutputLengthMustBeExact) {
    auto f = FlatFrame(dectest::Rhc2Header(kMode160), 160, 120, 0);
    for (uint32_t fourcc : {FOURCC_I420, FOURCC_RGB24}) {
        const uint32_t exact = fourcc == FOURCC_I420 ? 160 * 120 * 3 / 2 : 160 * 120 * 3;
        // Lengths one over, one under and zero are all refused. The buffer has a spare byte, so a
        // write past exact would also leave a non-9 byte.
        for (uint32_t len : {exact + 1, exact - 1, 0u}) {
            std::vector<uint8_t> out(exact + 1, 9);
            uint32_t l = len;
            EXPECT_FALSE(RHX2Fmt_RHC2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), out.data(), &l, 160, 120,
                                                160, 120, fourcc));
            // A refused length is answered with 0.
            EXPECT_EQ(0u, l);
            for (uint8_t b : out) ASSERT_EQ(9, b);
        }
        std::vector<uint8_t> out(exact);
        uint32_t l = exact;
        EXPECT_TRUE(RHX2Fmt_RHC2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), out.data(), &l, 160, 120, 160,
                                           120, fourcc));
        EXPECT_EQ(exact, l);
    }
}

TEST_F(FrontEnd, UnknownFourCCLeavesOutputAlone) {
    auto f = FlatFrame(dectest::Rhc2Header(kMode160), 160, 120, 0);
    std::vector<uint8_t> out(160 * 120 * 3 / 2, 9);
    // RHC2's own FourCC, YUY2 and the value 1 are not accepted as outputs, and nothing is written
    // for them.
    for (uint32_t fourcc : {FOURCC_RHC2, RHX2_FOURCC('Y', 'U', 'Y', '2'), 1u}) {
        EXPECT_FALSE(DecodeRhc2(f, out, 160, 120, 160, 120, fourcc));
        for (uint8_t b : out) ASSERT_EQ(9, b);
    }
}

TEST_F(FrontEnd, HeaderSizeMustMatchTheSourceSize) {
    // A caller expecting 320x240 must not get a 160x120 decode.
    auto f = FlatFrame(dectest::Rhc2Header(kMode160), 160, 120, 0);
    std::vector<uint8_t> out(320 * 240 * 3 / 2, 9);
    // The header says 160x120, so a caller expecting 320x240 is refused.
    EXPECT_FALSE(DecodeRhc2(f, out, 320, 240, 320, 240, FOURCC_I420));
}

TEST_F(FrontEnd, ShortOrBrokenFramesFail) {
    auto f = FlatFrame(dectest::Rhc2Header(kMode160), 160, 120, 0);
    std::vector<uint8_t> out(160 * 120 * 3 / 2);
    uint32_t l = static_cast<uint32_t>(out.size());
    // Six bytes are fewer than the seven-byte RHC2 header Unmarked skips.
    EXPECT_FALSE(RHX2Fmt_RHC2_TO_FourCC(f.data(), 6, out.data(), &l, 160, 120, 160, 120, FOURCC_I420));
    l = static_cast<uint32_t>(out.size());
    // Dropping the last byte leaves the payload short of its end code; l must come back as 0.
    EXPECT_FALSE(RHX2Fmt_RHC2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size() - 1), out.data(), &l, 160, 120, 160,
                                        120, FOURCC_I420));
    EXPECT_EQ(0u, l);
}

TEST_F(FrontEnd, DecodedFrameMarkIsClear) {
    // Luma 64 everywhere; gamma 5 maps 64 to 127, an odd value at byte 2.
    auto f = FlatFrame(dectest::Rhc2Header(kMode160), 160, 120, -32);
    std::vector<uint8_t> out(160 * 120 * 3 / 2);
    ASSERT_TRUE(DecodeRhc2(f, out, 160, 120, 160, 120, FOURCC_I420));
    // out[3] is checked rather than out[2], because the front end clears bit 0 of output byte 2.
    EXPECT_EQ(64, out[3]);
    RHX2Fmt_Prop_Contrast_Gamma(0, 5);
    EXPECT_EQ(1, ApplyContrastGamma);
    ASSERT_TRUE(DecodeRhc2(f, out, 160, 120, 160, 120, FOURCC_I420));
    EXPECT_EQ(127, out[0]);
    // Tone mapping turned 64 into 127, and the mark then cleared bit 0 of byte 2, leaving 126. So
    // the mark is applied after toning.
    EXPECT_EQ(126, out[2]);
    EXPECT_EQ(127, out[3]);
    EXPECT_EQ(127, out[160 * 120 - 1]);
    EXPECT_EQ(64, out[160 * 120]);  // chroma is not toned
    RHX2Fmt_Prop_Contrast_Gamma(0, 0);
    EXPECT_EQ(0, ApplyContrastGamma);

    std::vector<uint8_t> rgb(160 * 120 * 3);
    // Values -32, -31 and 11 give planes of 64, 66 and 150. Whatever conversion makes of them, bit
    // 0 of RGB byte 2 must come out clear.
    for (int8_t v : {int8_t{-32}, int8_t{-31}, int8_t{11}}) {
        auto g = FlatFrame(dectest::Rhc2Header(kMode160), 160, 120, v);
        ASSERT_TRUE(DecodeRhc2(g, rgb, 160, 120, 160, 120, FOURCC_RGB24));
        EXPECT_EQ(0, rgb[2] & 1) << int{v};
    }
}

TEST_F(FrontEnd, RgbIsTheConversionOfThePlanarDecode) {
    auto f = RandomFrame(dectest::Rhc2Header(kMode160), 160, 120, 11);
    std::vector<uint8_t> yuv(160 * 120 * 3 / 2), rgb(160 * 120 * 3), want(160 * 120 * 3);
    ASSERT_TRUE(DecodeRhc2(f, rgb, 160, 120, 160, 120, FOURCC_RGB24));
    ASSERT_TRUE(DecodeRhc2(f, yuv, 160, 120, 160, 120, FOURCC_I420));
    // The planar output carries the same mark in byte 2.
    EXPECT_EQ(0, yuv[2] & 1);
    // Unmarked decodes the payload past the seven header bytes again, using the set-up left by the
    // previous call, so the result has no mark.
    yuv = Unmarked(f, 7);
    Vorlex_ConvertYUVtoRGB_c(yuv.data(), want.data(), 160, 120);
    // RGB24 output is the conversion of the unmarked planes, with only bit 0 of RGB byte 2 cleared
    // afterwards.
    want[2] &= 0xFE;
    EXPECT_EQ(want, rgb);
}

TEST_F(FrontEnd, Yvu9ExchangesTheChromaPlanes) {
    auto f = RandomFrame(dectest::Rhc2Header(kMode160), 160, 120, 12);
    std::vector<uint8_t> i420(160 * 120 * 3 / 2), yvu9(160 * 120 * 3 / 2), iyuv(160 * 120 * 3 / 2);
    ASSERT_TRUE(DecodeRhc2(f, i420, 160, 120, 160, 120, FOURCC_I420));
    ASSERT_TRUE(DecodeRhc2(f, iyuv, 160, 120, 160, 120, FOURCC_IYUV));
    ASSERT_TRUE(DecodeRhc2(f, yvu9, 160, 120, 160, 120, FOURCC_YVU9));
    EXPECT_EQ(i420, iyuv);
    const size_t Y = 160 * 120, Q = Y / 4;
    EXPECT_EQ(0, std::memcmp(i420.data(), yvu9.data(), Y));
    EXPECT_EQ(0, std::memcmp(i420.data() + Y, yvu9.data() + Y + Q, Q));
    EXPECT_EQ(0, std::memcmp(i420.data() + Y + Q, yvu9.data() + Y, Q));
    // U and V differ in this random frame, so swapped planes cannot match by chance.
    EXPECT_NE(0, std::memcmp(i420.data() + Y, i420.data() + Y + Q, Q));
}

TEST_F(FrontEnd, ScaledOutputIsTheScaleOfTheDecode) {
    auto f = RandomFrame(dectest::Rhc2Header(kMode160), 160, 120, 13);
    std::vector<uint8_t> full(160 * 120 * 3 / 2);
    ASSERT_TRUE(DecodeRhc2(f, full, 160, 120, 160, 120, FOURCC_I420));
    full = Unmarked(f, 7);  // the mark is not part of the picture
    const int sizes[][2] = {{80, 60}, {128, 96}, {176, 144}};
    for (const auto& s : sizes) {
        std::vector<uint8_t> want(s[0] * s[1] * 3 / 2), got(s[0] * s[1] * 3 / 2);
        ASSERT_TRUE(ScaleUpOrDown(full.data(), want.data(), 160, 120, s[0], s[1]));
        // Scaling comes first, then the mark on byte 2 of the scaled frame.
        want[2] &= 0xFE;
        ASSERT_TRUE(DecodeRhc2(f, got, 160, 120, s[0], s[1], FOURCC_I420)) << s[0];
        EXPECT_EQ(want, got) << s[0];
        std::vector<uint8_t> wantRgb(s[0] * s[1] * 3), gotRgb(s[0] * s[1] * 3);
        // want is scaled again because its byte 2 was masked for the planar check. The RGB path
        // expects scale, then convert, then mark.
        ASSERT_TRUE(ScaleUpOrDown(full.data(), want.data(), 160, 120, s[0], s[1]));
        Vorlex_ConvertYUVtoRGB_c(want.data(), wantRgb.data(), s[0], s[1]);
        wantRgb[2] &= 0xFE;
        ASSERT_TRUE(DecodeRhc2(f, gotRgb, 160, 120, s[0], s[1], FOURCC_RGB24)) << s[0];
        EXPECT_EQ(wantRgb, gotRgb) << s[0];
    }
    // No rule for 160x120 -> 320x240.
    std::vector<uint8_t> big(320 * 240 * 3 / 2, 5);
    EXPECT_FALSE(DecodeRhc2(f, big, 160, 120, 320, 240, FOURCC_I420));
}

TEST_F(FrontEnd, Rhs2NarrowSizesAreCroppedFromTheWiderPicture) {
    dectest::Rhs2Fields fields;
    fields.size = 4;  // 192x144
    fields.q1d = 1;
    auto f = RandomFrame(dectest::Rhs2Header(fields), 192, 144, 14);
    std::vector<uint8_t> wide(192 * 144 * 3 / 2);
    uint32_t l = static_cast<uint32_t>(wide.size());
    ASSERT_TRUE(RHX2Fmt_RHS2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), wide.data(), &l, 192, 144, 192, 144,
                                       FOURCC_I420));
    // RHS2 headers are nine bytes long, so the payload starts at byte 9.
    wide = Unmarked(f, 9);
    std::vector<uint8_t> narrow(176 * 144 * 3 / 2), want(176 * 144 * 3 / 2);
    l = static_cast<uint32_t>(narrow.size());
    // Size code 4 codes 192x144. A 176x144 request gets that decode cropped at origin (0, 0), then
    // marked.
    ASSERT_TRUE(RHX2Fmt_RHS2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), narrow.data(), &l, 176, 144, 176,
                                       144, FOURCC_I420));
    ASSERT_TRUE(RHX2Fmt_Crop_I420(wide.data(), want.data(), 192, 144, 0, 0, 176, 144));
    want[2] &= 0xFE;
    EXPECT_EQ(want, narrow);
    std::vector<uint8_t> rgb(176 * 144 * 3), wantRgb(176 * 144 * 3);
    l = static_cast<uint32_t>(rgb.size());
    ASSERT_TRUE(RHX2Fmt_RHS2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), rgb.data(), &l, 176, 144, 176, 144,
                                       FOURCC_RGB24));
    want[2] = wide[2];  // convert the unmarked picture
    Vorlex_ConvertYUVtoRGB_c(want.data(), wantRgb.data(), 176, 144);
    wantRgb[2] &= 0xFE;
    EXPECT_EQ(wantRgb, rgb);
}

TEST_F(FrontEnd, NullFrameGivesTheBlueScreen) {
    std::vector<uint8_t> nul = {6, 5, 4, 3, 2, 1, 0};
    std::vector<uint8_t> rgb(8 * 4 * 3, 0x11);
    uint32_t l = static_cast<uint32_t>(rgb.size());
    // The source size is 160x120, but the blue screen is written at the 8x4 output size, with l
    // set to its length.
    ASSERT_TRUE(RHX2Fmt_RHS2_TO_FourCC(nul.data(), 7, rgb.data(), &l, 160, 120, 8, 4, FOURCC_RGB24));
    EXPECT_EQ(rgb.size(), l);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        // RGB bytes are blue, green, red, so FF 00 00 fills each pixel with full blue.
        ASSERT_EQ(0xFF, rgb[i]);
        ASSERT_EQ(0x00, rgb[i + 1]);
        ASSERT_EQ(0x00, rgb[i + 2]);
    }
    std::vector<uint8_t> yuv(8 * 4 * 3 / 2);
    l = static_cast<uint32_t>(yuv.size());
    ASSERT_TRUE(RHX2Fmt_RHS2_TO_FourCC(nul.data(), 7, yuv.data(), &l, 160, 120, 8, 4, FOURCC_I420));
    // The I420 blue screen is 32 luma bytes of 30, then 8 U bytes of 236 and 8 V bytes of 127.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(30, yuv[i]);
    for (int i = 32; i < 40; ++i) ASSERT_EQ(236, yuv[i]);
    for (int i = 40; i < 48; ++i) ASSERT_EQ(127, yuv[i]);
    std::vector<uint8_t> sig(16, 0x11);
    // For RHS2 and RHS1 targets, BlueScreen writes the seven signature bytes and returns 8. Byte 7
    // keeps its 0x11.
    EXPECT_EQ(8u, BlueScreen(sig.data(), 160, 120, FOURCC_RHS2));
    EXPECT_EQ(8u, BlueScreen(sig.data(), 160, 120, FOURCC_RHS1));
    EXPECT_EQ((std::vector<uint8_t>{6, 5, 4, 3, 2, 1, 0, 0x11}), std::vector<uint8_t>(sig.begin(), sig.begin() + 8));
    // For RGB24 and IYUV it returns the bytes written: 8 * 4 * 3 = 96 and 48.
    EXPECT_EQ(8u * 4 * 3, BlueScreen(rgb.data(), 8, 4, FOURCC_RGB24));
    EXPECT_EQ(8u * 4 * 3 / 2, BlueScreen(yuv.data(), 8, 4, FOURCC_IYUV));
    std::fill(sig.begin(), sig.end(), 0x11);
    // With YVU9 the return value equals the FourCC code itself, and no byte of sig changes.
    EXPECT_EQ(FOURCC_YVU9, BlueScreen(sig.data(), 2, 2, FOURCC_YVU9));
    for (uint8_t b : sig) EXPECT_EQ(0x11, b);
    // The blue screen is not written into a buffer too small for it.
    l = 10;
    EXPECT_FALSE(RHX2Fmt_RHS2_TO_FourCC(nul.data(), 7, rgb.data(), &l, 160, 120, 8, 4, FOURCC_RGB24));
}

TEST(NullFrame, Signature) {
    const uint8_t yes[7] = {6, 5, 4, 3, 2, 1, 0};
    const uint8_t reversed[7] = {0, 1, 2, 3, 4, 5, 6};
    const uint8_t almost[7] = {6, 5, 4, 3, 2, 1, 1};
    // Only the exact sequence 6, 5, 4, 3, 2, 1, 0 counts; the reversed order, or a changed last
    // byte, is rejected.
    EXPECT_TRUE(RHX2FMT_ValidNullFrame(yes));
    EXPECT_FALSE(RHX2FMT_ValidNullFrame(reversed));
    EXPECT_FALSE(RHX2FMT_ValidNullFrame(almost));
}

TEST(Crop, Rules) {
    struct Case {
        int srcW, srcH, x, y, dstW, dstH;
        bool ok;
    };
    const Case cases[] = {
        {256, 180, 0, 0, 240, 180, true},  {192, 144, 0, 0, 176, 144, true}, {32, 8, 4, 2, 8, 4, true},
        {32, 8, 2, 0, 8, 4, false},        {32, 8, 0, 1, 8, 4, false},       {32, 8, 0, 0, 6, 4, false},
        {32, 8, 0, 0, 8, 3, false},        {32, 8, 8, 0, 8, 4, false},       {32, 8, 0, 4, 8, 4, false},
        {32, 8, 28, 0, 32, 4, false},      {32, 8, 0, 0, 36, 4, false},      {32, 8, 0, 2, 8, 8, false},
    };
    // Each case pins whether an origin and size pair is accepted. For example, (4, 2) with 8x4 is
    // accepted, while x = 2, y = 1, width 6, height 3 and regions running off the source are
    // refused.
    for (const Case& c : cases) {
        std::vector<uint8_t> src(c.srcW * c.srcH * 3 / 2);
        // The bytes i*7 vary along each row, so a copy from a shifted origin would not match.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
        std::vector<uint8_t> dst(c.dstW * c.dstH * 3 / 2 + 1, 0xCD);
        ASSERT_EQ(c.ok, RHX2Fmt_Crop_I420(src.data(), dst.data(), c.srcW, c.srcH, c.x, c.y, c.dstW, c.dstH) != 0)
            << c.x << "," << c.y << " " << c.dstW << "x" << c.dstH;
        // A refused crop must leave every destination byte at 0xCD.
        if (!c.ok) {
            for (uint8_t b : dst) ASSERT_EQ(0xCD, b);
            continue;
        }
        // Accepted crops copy luma rows starting at (x, y).
        for (int r = 0; r < c.dstH; ++r) {
            for (int k = 0; k < c.dstW; ++k) ASSERT_EQ(src[(c.y + r) * c.srcW + c.x + k], dst[r * c.dstW + k]);
        }
        // The V plane is checked from (x/2, y/2), with rows of srcW/2 and dstW/2 samples.
        const uint8_t* sv = src.data() + c.srcW * c.srcH * 5 / 4;
        const uint8_t* dv = dst.data() + c.dstW * c.dstH * 5 / 4;
        for (int r = 0; r < c.dstH / 2; ++r) {
            for (int k = 0; k < c.dstW / 2; ++k) {
                ASSERT_EQ(sv[(c.y / 2 + r) * (c.srcW / 2) + c.x / 2 + k], dv[r * (c.dstW / 2) + k]);
            }
        }
        EXPECT_EQ(0xCD, dst.back());
    }
}

TEST(Embed, CompressedFrameKeepsHeaderWithSettings) {
    std::vector<uint8_t> src = {0x81, 0x02, 0x40, 0x00, 0x33, 0x44, 0x05, 9, 8, 7, 6};
    std::vector<uint8_t> dst(src.size(), 0);
    RHX2Fmt_EmbedCodecInfo(src.data(), dst.data(), static_cast<uint32_t>(src.size()), 300, 3);
    // Byte 0 of the kept header gets gamma 3 in bits 4 to 7 and has bit 0 set.
    EXPECT_EQ(5, (dst[0] >> 1) & 7);
    EXPECT_EQ(3, dst[0] >> 4);
    EXPECT_EQ(1, dst[0] & 1);
    // Bytes 2 and 3, little-endian, hold 601 = 2 * 300 + 1: the contrast shifted up one bit, with
    // bit 0 set.
    EXPECT_EQ(601, dst[2] | dst[3] << 8);
    EXPECT_EQ(1, src[2] & 1);  // the camera frame is marked as well
    EXPECT_EQ(0x02, dst[1]);
    EXPECT_EQ(0x33, dst[4]);
    EXPECT_EQ(0x44, dst[5]);
    EXPECT_EQ(0x05, dst[6]);
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6}), std::vector<uint8_t>(dst.begin() + 7, dst.end()));
}

TEST(Embed, RawFrameCarriesSignatureAndSettingsInLowBits) {
    const uint32_t len = 64;
    std::vector<uint8_t> src(7 + len);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(0xA7 + 3 * i);
    // Clearing bit 0 of header byte 4 makes the frame raw. The payload starts at byte 7, and dst
    // receives only its len bytes.
    src[4] &= 0xFE;  // raw
    src[9] |= 1;
    const std::vector<uint8_t> orig = src;
    std::vector<uint8_t> dst(len, 0);
    RHX2Fmt_EmbedCodecInfo(src.data(), dst.data(), len, 0xBEEF & 0x3FFF, 9);
    // Bit 0 of payload byte 2 is cleared in the output.
    EXPECT_EQ(0, dst[2] & 1);
    // src[9] is that same payload byte in the source, cleared as well.
    EXPECT_EQ(0, src[9] & 1);
    uint32_t sig = 0, contrast = 0, gamma = 0;
    // Fields are read least significant bit first: the 32-bit signature from bit 0 of bytes 3 to
    // 34, contrast from 35 to 50, and gamma from 51 to 58.
    for (int i = 0; i < 32; ++i) sig |= static_cast<uint32_t>(dst[3 + i] & 1) << i;
    for (int i = 0; i < 16; ++i) contrast |= static_cast<uint32_t>(dst[35 + i] & 1) << i;
    for (int i = 0; i < 8; ++i) gamma |= static_cast<uint32_t>(dst[51 + i] & 1) << i;
    EXPECT_EQ(0x55555555u, sig);
    EXPECT_EQ(0xBEEFu & 0x3FFF, contrast);
    EXPECT_EQ(9u, gamma);
    for (uint32_t i = 0; i < len; ++i) {
        ASSERT_EQ(orig[7 + i] & 0xFE, dst[i] & 0xFE) << i;  // upper bits untouched
        // Bytes 0, 1 and 59 onward keep all eight bits; the mark in byte 2 was checked above.
        if (i > 58 || i < 2) {
            ASSERT_EQ(orig[7 + i], dst[i]) << i;
        }
    }
}

// Frames from the encoder at every size both formats carry, decoded by the
// reference and the accelerated paths: identical, and close to the picture.
TEST_F(FrontEnd, EncoderFramesAtEverySizeAndBothPaths) {
    struct Size {
        tqenc::Kind kind;
        int w, h;       // coded size
    };
    const Size sizes[] = {{tqenc::Kind::RHC2, 640, 480}, {tqenc::Kind::RHC2, 320, 240}, {tqenc::Kind::RHC2, 160, 120},
                          {tqenc::Kind::RHS2, 640, 480}, {tqenc::Kind::RHS2, 352, 288}, {tqenc::Kind::RHS2, 320, 240},
                          {tqenc::Kind::RHS2, 256, 180}, {tqenc::Kind::RHS2, 192, 144}, {tqenc::Kind::RHS2, 160, 120}};
    for (const Size& s : sizes) {
        std::vector<uint8_t> y(s.w * s.h), u(s.w * s.h / 4), v(s.w * s.h / 4);
        for (int r = 0; r < s.h; ++r) {
            // Luma is a diagonal sine around 128 with amplitude 90. U repeats every 50 columns and
            // V every 40 rows.
            for (int c = 0; c < s.w; ++c) y[r * s.w + c] = static_cast<uint8_t>(128 + 90 * std::sin(c / 13.0 + r / 29.0));
        }
        for (int r = 0; r < s.h / 2; ++r) {
            for (int c = 0; c < s.w / 2; ++c) {
                u[r * s.w / 2 + c] = static_cast<uint8_t>(100 + c % 50);
                v[r * s.w / 2 + c] = static_cast<uint8_t>(150 - r % 40);
            }
        }
        const tqenc::Picture420 pic{s.w, s.h, y.data(), u.data(), v.data(), s.w, s.w / 2};
        std::vector<uint8_t> frame;
        std::string err;
        // Encodes with the encoder's default mode word for the kind and size; err carries the
        // reason if encoding fails.
        ASSERT_TRUE(tqenc::EncodeFrame(s.kind, tqenc::DefaultModeWord(s.kind, s.w, s.h), pic, frame, &err)) << err;
        const bool rhs2 = s.kind == tqenc::Kind::RHS2;
        std::vector<uint8_t> outs[2];
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_TRUE(TQDEC_SetLevel(pass == 0 ? TQDEC_LEVEL_SCALAR : TQDEC_MaxLevel()));
            // Each pass decodes its own copy of the encoded frame.
            std::vector<uint8_t> f = frame;
            outs[pass].assign(s.w * s.h * 3 / 2, 0);
            uint32_t l = static_cast<uint32_t>(outs[pass].size());
            const uint8_t ok = rhs2 ? RHX2Fmt_RHS2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()),
                                                             outs[pass].data(), &l, s.w, s.h, s.w, s.h, FOURCC_I420)
                                    : RHX2Fmt_RHC2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()),
                                                             outs[pass].data(), &l, s.w, s.h, s.w, s.h, FOURCC_I420);
            ASSERT_TRUE(ok) << s.w << "x" << s.h << " " << RHX2Fmt_LastError();
        }
        TQDEC_SetLevel(TQDEC_MaxLevel());
        // The scalar and highest levels must give identical planes.
        EXPECT_EQ(outs[0], outs[1]) << s.w << "x" << s.h;
        double err2 = 0;
        for (int i = 0; i < s.w * s.h; ++i) err2 += std::abs(outs[0][i] - y[i]);
        // The mean absolute luma error against the source picture must stay under 8 levels. Byte 2
        // carries the mark, which changes it by at most 1.
        EXPECT_LT(err2 / (s.w * s.h), 8.0) << s.w << "x" << s.h;
    }
}

// RGB24 through the accelerated paths (decoded a few rows at a time) against
// the reference path (whole planar frame, tone mapping, conversion), for both
// formats, at sizes whose row groups differ, with and without tone curves.
TEST_F(FrontEnd, RgbThroughEveryLevelMatchesTheReference) {
    struct Case {
        bool rhs2;
        int sizeCode, w, h;
        int contrast, gamma;
    };
    // The contrast and gamma pairs cover none, contrast only, gamma only and both. The sizes take
    // in both RHC2 and RHS2 codes.
    const Case cases[] = {
        {false, 0, 640, 480, 0, 0},    {false, 1, 320, 240, 7000, 3}, {false, 2, 160, 120, 0, 9},
        {true, 1, 352, 288, 2500, 0},  {true, 3, 256, 180, 0, 0},     {true, 4, 192, 144, 10000, 6},
        {true, 5, 160, 120, 5000, 5},
    };
    for (const Case& c : cases) {
        dectest::Rhs2Fields fields;
        fields.size = c.sizeCode;
        // The threshold and quantiser fields only shape RHS2 headers; RHC2 headers take their word
        // from ModeWord.
        fields.th1 = fields.th2 = fields.th3 = 1;
        fields.q1d = 1;
        fields.q3a = 2;
        fields.t3a = 1;  // the lowest band's knee in play
        const auto header = c.rhs2 ? dectest::Rhs2Header(fields)
                                   : dectest::Rhc2Header(dectest::ModeWord(c.sizeCode, 1, 1, 1, 0, 0, 0, 0));
        const auto frame = RandomFrame(header, c.w, c.h, static_cast<uint32_t>(c.w + c.contrast + c.gamma));
        // The tone settings stay in force for every level of this case; TearDown resets them.
        RHX2Fmt_Prop_Contrast_Gamma(c.contrast, c.gamma);
        std::vector<uint8_t> want;
        for (int level = TQDEC_LEVEL_SCALAR; level <= TQDEC_MaxLevel(); ++level) {
            ASSERT_TRUE(TQDEC_SetLevel(level));
            std::vector<uint8_t> f = frame;
            std::vector<uint8_t> rgb(static_cast<size_t>(c.w) * c.h * 3, 0x5A);
            uint32_t len = static_cast<uint32_t>(rgb.size());
            const uint8_t ok =
                c.rhs2 ? RHX2Fmt_RHS2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), rgb.data(), &len, c.w, c.h,
                                                c.w, c.h, FOURCC_RGB24)
                       : RHX2Fmt_RHC2_TO_FourCC(f.data(), static_cast<uint32_t>(f.size()), rgb.data(), &len, c.w, c.h,
                                                c.w, c.h, FOURCC_RGB24);
            ASSERT_TRUE(ok) << c.w << "x" << c.h << " level " << level << ": " << RHX2Fmt_LastError();
            // The scalar level's RGB is the reference. Each higher level must equal it byte for
            // byte.
            if (level == TQDEC_LEVEL_SCALAR) {
                want = rgb;
            } else {
                EXPECT_EQ(want, rgb) << c.w << "x" << c.h << " rhs2 " << c.rhs2 << " level " << level;
            }
        }
        TQDEC_SetLevel(TQDEC_MaxLevel());
    }
}

// A frame that fails leaves the RGB output alone on the accelerated path too.
TEST_F(FrontEnd, FailedRgbDecodeLeavesTheOutputAlone) {
    auto f = RandomFrame(dectest::Rhc2Header(kMode160), 160, 120, 21);
    // Half a frame cannot reach its end code, so every level must fail.
    f.resize(f.size() / 2);
    for (int level = TQDEC_LEVEL_SCALAR; level <= TQDEC_MaxLevel(); ++level) {
        ASSERT_TRUE(TQDEC_SetLevel(level));
        std::vector<uint8_t> rgb(160 * 120 * 3, 0x5A);
        auto g = f;
        EXPECT_FALSE(DecodeRhc2(g, rgb, 160, 120, 160, 120, FOURCC_RGB24)) << level;
        // A failing decode must leave every byte of the 0x5A fill in place.
        EXPECT_EQ(std::vector<uint8_t>(160 * 120 * 3, 0x5A), rgb) << level;
    }
    TQDEC_SetLevel(TQDEC_MaxLevel());
}

}  // namespace
