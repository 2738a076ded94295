// Inverse wavelet: dequantisation, strip layout and order, the two synthesis
// filters, clamping, and the accelerated twins against the reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decode/dsp.h"
#include "decode/iwt.h"
#include "decode/tb140_decomp.h"
#include "tests/decode/stream_writer.h"

namespace {

std::vector<const TQDEC_DspFuncs*> AllLevels() {
    std::vector<const TQDEC_DspFuncs*> v;
    for (int l = TQDEC_LEVEL_SCALAR; l <= TQDEC_LEVEL_AVX512; ++l) {
        if (const TQDEC_DspFuncs* d = TQDEC_DspForLevel(l)) v.push_back(d);
    }
    return v;
}

// With threshold 32 and quantiser 4, an index at or below the knee stays linear (5 → 20, 8 → 32).
// Above it, the excess over the threshold counts double (10 → 40, then 32 + 2 × 8 = 48). The table
// is indexed by the coefficient's byte, so negative indices go through a uint8_t cast and give
// mirrored values.
TEST(Dequantisation, LowestBandWithKnee) {
    // RHS2, t3a index 1 (32), q3a index 2 (4).
    ASSERT_TRUE(TB140_Decomp_Initial(TB140_MODEL_RHS2, dectest::ModeWord(5, 0, 0, 0, 0, 0, 0, 2, 1)));
    EXPECT_EQ(48, m_3a[10]);
    EXPECT_EQ(-48, m_3a[static_cast<uint8_t>(-10)]);
    EXPECT_EQ(20, m_3a[5]);
    EXPECT_EQ(32, m_3a[8]);  // u = t3a exactly stays linear
    EXPECT_EQ(0, m_3a[0]);
    TB140_Decomp_Uninitial();
}

// Every entry is index × quantiser × 2: −3 → −12 and 127 → 508. Byte 128 is index −128, which
// gives −512.
TEST(Dequantisation, Rhc2LowestBandIsDoubled) {
    // q3a index 1 (2); RHC2 ignores the knee bits even when set in the word.
    ASSERT_TRUE(TB140_Decomp_Initial(TB140_MODEL_RHC2, dectest::ModeWord(2, 0, 0, 0, 0, 0, 0, 1, 3)));
    EXPECT_EQ(-12, m_3a[static_cast<uint8_t>(-3)]);
    EXPECT_EQ(508, m_3a[127]);
    EXPECT_EQ(-512, m_3a[128]);
    TB140_Decomp_Uninitial();
}

// A detail entry is quantiser × index plus the threshold, with the sign taken from the index;
// index 0 alone maps to 0. Bytes 128, 200 and 255 read as −128, −56 and −3.
TEST(Dequantisation, DetailBands) {
    // th1 idx 5 (32), th2 idx 3 (8), th3 idx 1 (2); q1d idx 4 (16), q2d idx 2 (4), q3d idx 5 (0).
    ASSERT_TRUE(TB140_Decomp_Initial(TB140_MODEL_RHC2, dectest::ModeWord(2, 5, 3, 1, 4, 2, 5, 0)));
    EXPECT_EQ(0, m_1d[0]);
    EXPECT_EQ(0, m_2d[0]);
    EXPECT_EQ(0, m_3d[0]);
    EXPECT_EQ(16 * 3 + 32, m_1d[3]);
    EXPECT_EQ(-16 * 3 - 32, m_1d[static_cast<uint8_t>(-3)]);
    EXPECT_EQ(-16 * 128 - 32, m_1d[128]);
    EXPECT_EQ(4 * 7 + 8, m_2d[7]);
    EXPECT_EQ(2, m_3d[100]);  // quantiser 0 leaves only the threshold
    EXPECT_EQ(-2, m_3d[200]);
    TB140_Decomp_Uninitial();
}

// Each block is 32 bytes, so the 64 bytes make two blocks, and block j's bytes are valued 32j + 1
// onwards. Filling the strip with 0x55 makes any slot that reorder leaves unwritten fail a check.
// The checks below cover all 32 slots of both rows.
TEST(Reorder, BlockBytesLandInTheirBands) {
    // Unit quantisers, no thresholds: detail = index, lowest band = 2 * index.
    ASSERT_TRUE(TB140_Decomp_Initial(TB140_MODEL_RHC2, dectest::ModeWord(2, 0, 0, 0, 0, 0, 0, 0)));
    const int R = 32;  // two blocks per strip
    uint8_t blocks[64];
    for (int i = 0; i < 64; ++i) blocks[i] = static_cast<uint8_t>(i + 1);
    for (const TQDEC_DspFuncs* d : AllLevels()) {
        int16_t strip[2 * R];
        std::memset(strip, 0x55, sizeof strip);
        d->reorder(blocks, strip, 2, R);
        const int16_t* r0 = strip;
        const int16_t* r1 = strip + R;
        for (int j = 0; j < 2; ++j) {
            // Bytes 0–3 go to the lowest band (doubled) at the strip start, and bytes 4–7 go to
            // offset R/8. Bytes 8–15 go to R/4, four per row, and bytes 16–31 go to R/2, eight per
            // row. In each band, block j's share sits at j times the band's per-row count.
            const int b = 32 * j + 1;  // value of byte c0 of block j
            SCOPED_TRACE(d->name);
            EXPECT_EQ(2 * b, r0[2 * j]);
            EXPECT_EQ(2 * (b + 1), r0[2 * j + 1]);
            EXPECT_EQ(2 * (b + 2), r1[2 * j]);
            EXPECT_EQ(2 * (b + 3), r1[2 * j + 1]);
            EXPECT_EQ(b + 4, r0[R / 8 + 2 * j]);
            EXPECT_EQ(b + 5, r0[R / 8 + 2 * j + 1]);
            EXPECT_EQ(b + 6, r1[R / 8 + 2 * j]);
            EXPECT_EQ(b + 7, r1[R / 8 + 2 * j + 1]);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(b + 8 + i, r0[R / 4 + 4 * j + i]);
                EXPECT_EQ(b + 12 + i, r1[R / 4 + 4 * j + i]);
            }
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(b + 16 + i, r0[R / 2 + 8 * j + i]);
                EXPECT_EQ(b + 24 + i, r1[R / 2 + 8 * j + i]);
            }
        }
    }
    TB140_Decomp_Uninitial();
}

// Each case gives M low and M high samples and the 2M outputs it expects from the two synthesis
// filters. The outputs are widened to 32 bits so they can be compared with both the int16_t result
// and the byte result plus 128.
struct FilterCase {
    const char* name;
    std::vector<int16_t> low, high;
    std::vector<int32_t> rhc2, rhs2;  // expected x before storing
};

// Each odd expected value is ((s_k + s_k+1) >> 1) − 2 × high_k, as in the wrap test below.
// Example: (12 + 21) >> 1 = 16, minus 2 × 4, gives 8.
const FilterCase kFilterCases[] = {
    // s = 12, 21, 32, 43 (RHC2; RHS2 s0 = 14).
    {"worked_example", {10, 20, 30, 40}, {4, -2, 6, 1}, {12, 8, 21, 30, 32, 25, 43, 40}, {14, 9, 21, 30, 32, 25, 43, 41}},
    // Shifts round towards minus infinity.
    {"negative_rounding", {0, 0}, {-3, -1}, {-2, 4, -2, 0}, {-3, 3, -2, 0}},
    // Zero high band: even = l, odd = mean rounded down, last = l[M-1].
    {"zero_high_band", {5, -8, 100, 7}, {0, 0, 0, 0}, {5, -2, -8, 46, 100, 53, 7, 7}, {5, -2, -8, 46, 100, 53, 7, 7}},
};

TEST(Filters, WorkedExamplesAtEveryLevel) {
    for (const TQDEC_DspFuncs* d : AllLevels()) {
        for (const FilterCase& c : kFilterCases) {
            SCOPED_TRACE(std::string(d->name) + " " + c.name);
            const int M = static_cast<int>(c.low.size());
            const int N = 2 * M;
            std::vector<int16_t> band(N);
            // The filters read the high band from the second half of band, so only band[M..N) is
            // filled and the first half stays zero.
            for (int i = 0; i < M; ++i) band[M + i] = c.high[i];
            std::vector<int16_t> o16(N);
            std::vector<uint8_t> o8(N);
            // Each call rewrites all N outputs, so o16 and o8 can be reused across the two models.
            // The _l variants are the final level: they store bytes offset by 128.
            d->fifilter(c.low.data(), band.data(), o16.data(), N);
            for (int i = 0; i < N; ++i) EXPECT_EQ(c.rhc2[i], o16[i]) << i;
            d->TB140fifilter(c.low.data(), band.data(), o16.data(), N);
            for (int i = 0; i < N; ++i) EXPECT_EQ(c.rhs2[i], o16[i]) << i;
            d->fifilter_l(c.low.data(), band.data(), o8.data(), N);
            for (int i = 0; i < N; ++i) EXPECT_EQ(c.rhc2[i] + 128, o8[i]) << i;
            d->TB140fifilter_l(c.low.data(), band.data(), o8.data(), N);
            for (int i = 0; i < N; ++i) EXPECT_EQ(c.rhs2[i] + 128, o8[i]) << i;
        }
    }
}

// Only the even outputs are checked, since with a zero high band they equal the low samples. The
// byte is value + 128, clamped to 0..255: −129 → 0, 127 → 255, and 128 → 256 → 255.
TEST(Filters, FinalLevelClampsToBytes) {
    // Zero high band: the output is the low band itself.
    const std::vector<int16_t> low = {-129, -128, -1, 0, 127, 128, 1000, -1000};
    const std::vector<uint8_t> want = {0, 0, 127, 128, 255, 255, 255, 0};
    for (const TQDEC_DspFuncs* d : AllLevels()) {
        std::vector<int16_t> band(16, 0);
        std::vector<uint8_t> o(16);
        d->fifilter_l(low.data(), band.data(), o.data(), 16);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(want[k], o[2 * k]) << d->name << " " << k;
    }
}

// With both bands at 32767, s0 = 49150 and s1 = 65534. The stored values are those sums truncated
// to int16_t, while o[1] is derived from the untruncated 32-bit sums.
TEST(Filters, SixteenBitLevelsWrapLikeTheReference) {
    // s exceeds 16 bits; the stored value is its low 16 bits, the odd sample
    // still uses the full sum.
    const std::vector<int16_t> low = {32767, 32767};
    const std::vector<int16_t> band = {0, 0, 32767, 32767};
    const int32_t s0 = 32767 + (32767 >> 1), s1 = 32767 + 32767;
    for (const TQDEC_DspFuncs* d : AllLevels()) {
        int16_t o[4];
        d->fifilter(low.data(), band.data(), o, 4);
        EXPECT_EQ(static_cast<int16_t>(s0), o[0]) << d->name;
        EXPECT_EQ(static_cast<int16_t>(((s0 + s1) >> 1) - 2 * 32767), o[1]) << d->name;
        EXPECT_EQ(static_cast<int16_t>(s1), o[2]) << d->name;
    }
}

// TearDown releases the decoder even when an ASSERT inside the test returns early.
class FrameTest : public ::testing::Test {
protected:
    void TearDown() override { TB140_Decomp_Uninitial(); }
};

TEST_F(FrameTest, AllZeroCoefficientsGive128Everywhere) {
    for (int kind : {TB140_MODEL_RHC2, TB140_MODEL_RHS2}) {
        // The first argument pairs 2 with RHC2 and 5 with RHS2, as in the other frame tests.
        ASSERT_TRUE(TB140_Decomp_Initial(kind, dectest::ModeWord(kind == 0 ? 2 : 5, 3, 3, 3, 2, 2, 2, 2, 1)));
        // The frame is 160×120 luma followed by two 80×60 chroma planes, 28800 bytes in all.
        // Filling out with 7 would expose any byte the decoder skips. A zero coefficient decodes
        // to the 128 offset.
        const std::vector<int8_t> zero(160 * 120 * 3 / 2, 0);
        const auto payload = dectest::EncodeBlocks(zero);
        std::vector<uint8_t> out(160 * 120 * 3 / 2, 7);
        ASSERT_TRUE(TB140_Decompress(payload.data(), payload.size(), out.data()));
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(128, out[i]) << kind << " " << i;
    }
}

TEST_F(FrameTest, FailedDecodeLeavesTheOutputAlone) {
    ASSERT_TRUE(TB140_Decomp_Initial(TB140_MODEL_RHC2, dectest::ModeWord(2, 0, 0, 0, 0, 0, 0, 0)));
    std::vector<uint8_t> out(160 * 120 * 3 / 2, 7);
    // The output is prefilled with 7, so any write by the failing call would show up.
    const uint8_t junk[3] = {0x80, 0x00, 0x00};
    EXPECT_FALSE(TB140_Decompress(junk, sizeof junk, out.data()));
    for (uint8_t b : out) ASSERT_EQ(7, b);
}

// Every strip gets a flat lowest band of its own value; the output rows then
// show where each strip went.
TEST_F(FrameTest, StripOrderOfTheTwoFormats) {
    // Blocks per strip are W/16 for luma and W/32 for the half-width chroma strips. The two
    // formats differ only in which of strips 1 and 2 is luma and which is U.
    const int W = 160, H = 120;
    for (int kind : {TB140_MODEL_RHC2, TB140_MODEL_RHS2}) {
        ASSERT_TRUE(TB140_Decomp_Initial(kind, dectest::ModeWord(kind == 0 ? 2 : 5, 0, 0, 0, 0, 0, 0, 0)));
        uint8_t* huf = TB140_CoefficientBuffer();
        std::memset(huf, 0, W * H * 3 / 2);
        // Strip k of group 0: lowest band row 0 = 5k+5, row 1 = 0; the
        // vertical step turns that into two rows of 2(5k+5).
        const int blocks[4] = {W / 16, kind == 0 ? W / 32 : W / 16, kind == 0 ? W / 16 : W / 32, W / 32};
        uint8_t* b = huf;
        for (int k = 0; k < 4; ++k) {
            for (int j = 0; j < blocks[k]; ++j, b += 32) {
                // Bytes 0 and 1 of each block land in row 0 of the lowest band (see the reorder
                // test). The other 30 bytes stay zero, so row 1 is zero.
                b[0] = b[1] = static_cast<uint8_t>(5 * k + 5);
            }
        }
        std::vector<uint8_t> out(W * H * 3 / 2);
        if (kind == TB140_MODEL_RHC2) fast_iwt(huf, out.data()); else RHS2_fast_iwt(huf, out.data());
        // Expected byte: 128 plus the dequantised lowest-band value. For strip 0 that is 128 + 2 ×
        // 5 × 2 = 148.
        auto value = [&](int k) { return 128 + 2 * (5 * k + 5); };
        const uint8_t* U = out.data() + W * H;
        const uint8_t* V = U + W * H / 4;
        // Strip indices per output area: luma rows 0–1 come from strip 0. Luma rows 2–3 come from
        // strip 2 in RHC2 and strip 1 in RHS2. U takes the other of those two, and V takes strip
        // 3.
        const int lumaLow = 0, lumaHigh = kind == 0 ? 2 : 1, chromaU = kind == 0 ? 1 : 2, chromaV = 3;
        for (int x = 0; x < W; ++x) {
            EXPECT_EQ(value(lumaLow), out[x]);
            EXPECT_EQ(value(lumaLow), out[W + x]);
            EXPECT_EQ(value(lumaHigh), out[2 * W + x]);
            EXPECT_EQ(value(lumaHigh), out[3 * W + x]);
            EXPECT_EQ(128, out[4 * W + x]);  // group 1 is empty
        }
        for (int x = 0; x < W / 2; ++x) {
            EXPECT_EQ(value(chromaU), U[x]);
            EXPECT_EQ(value(chromaU), U[W / 2 + x]);
            EXPECT_EQ(value(chromaV), V[x]);
            EXPECT_EQ(value(chromaV), V[W / 2 + x]);
            EXPECT_EQ(128, U[W + x]);
        }
    }
}

TEST_F(FrameTest, VerticalStepSplitsSumAndDifference) {
    // Lowest band row 0 = a, row 1 = b: output rows a - b and a + b.
    ASSERT_TRUE(TB140_Decomp_Initial(TB140_MODEL_RHC2, dectest::ModeWord(2, 0, 0, 0, 0, 0, 0, 0)));
    uint8_t* huf = TB140_CoefficientBuffer();
    std::memset(huf, 0, 160 * 120 * 3 / 2);
    // Ten 32-byte blocks make up the first luma strip (160 / 16). Bytes 0–1 feed row 0 of the
    // lowest band and bytes 2–3 feed row 1, each doubled on dequantisation.
    for (int j = 0; j < 10; ++j) {
        huf[32 * j] = huf[32 * j + 1] = 20;                         // a = 40
        huf[32 * j + 2] = huf[32 * j + 3] = static_cast<uint8_t>(-5);  // b = -10
    }
    std::vector<uint8_t> out(160 * 120 * 3 / 2);
    fast_iwt(huf, out.data());
    // Row 0 is a − b = 40 + 10 = 50, and row 1 (offset 160) is a + b = 40 − 10 = 30, both plus the
    // 128 offset.
    EXPECT_EQ(128 + 50, out[0]);
    EXPECT_EQ(128 + 30, out[160]);
}

// --- accelerated twins against the reference --------------------------------

TEST(Twins, EnvironmentForcesTheScalarPath) {
    // The first argument is the scalar switch: "1" and "yes" force scalar, while "0", an empty
    // string and null leave the processor's best level. A level above that maximum has no dispatch
    // table, and AllLevels depends on this.
    EXPECT_EQ(TQDEC_LEVEL_SCALAR, TQDEC_ChooseLevel("1"));
    EXPECT_EQ(TQDEC_LEVEL_SCALAR, TQDEC_ChooseLevel("yes"));
    EXPECT_EQ(TQDEC_MaxLevel(), TQDEC_ChooseLevel("0"));
    EXPECT_EQ(TQDEC_MaxLevel(), TQDEC_ChooseLevel(""));
    EXPECT_EQ(TQDEC_MaxLevel(), TQDEC_ChooseLevel(nullptr));
    EXPECT_EQ(nullptr, TQDEC_DspForLevel(TQDEC_MaxLevel() + 1));
    EXPECT_STREQ("scalar", TQDEC_DspForLevel(TQDEC_LEVEL_SCALAR)->name);
}

// TQ_SIMD_LEVEL caps the level; it never raises it past the processor's,
// and the scalar switch wins over it.
TEST(Twins, LevelSettingCapsTheChoice) {
    // An accepted name gives min(level, best). Names are matched exactly ("AVX2" and "avx" are
    // rejected), and a rejected name leaves best in place.
    const int best = TQDEC_MaxLevel();
    const struct {
        const char* name;
        int level;
    } cases[] = {{"scalar", 0}, {"sse2", 1}, {"avx2", 2}, {"avx512", 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(TQDEC_LevelFromName(c.name), c.level);
        EXPECT_EQ(TQDEC_ChooseLevel(nullptr, c.name), c.level < best ? c.level : best) << c.name;
        EXPECT_EQ(TQDEC_ChooseLevel("1", c.name), TQDEC_LEVEL_SCALAR) << c.name;
    }
    for (const char* bad : {"", "AVX2", "avx", "neon"}) {
        EXPECT_EQ(TQDEC_LevelFromName(bad), -1) << bad;
        EXPECT_EQ(TQDEC_ChooseLevel(nullptr, bad), best) << bad;
    }
}

TEST(Twins, FiltersOnRandomAndExtremeRows) {
    // Fixed seeds make every random twin test repeat the same inputs, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    const int sizes[] = {20, 40, 80, 160, 320, 640, 24, 48, 96, 192, 32, 64, 128, 256, 44, 88, 176, 352};
    for (const TQDEC_DspFuncs* d : AllLevels()) {
        for (int N : sizes) {
            for (int round = 0; round < 30; ++round) {
                // Every buffer has 16 spare elements. Outputs start with the same filler for
                // reference and twin, so a write by either one past N breaks equality.
                std::vector<int16_t> low(N / 2 + 16), band(N + 16);
                const int mode = round % 3;  // full range, extremes only, small values
                auto gen = [&]() -> int16_t {
                    if (mode == 0) return static_cast<int16_t>(rng());
                    if (mode == 1) return (rng() & 1) ? 32767 : -32768;
                    return static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
                };
                for (auto& v : low) v = gen();
                for (auto& v : band) v = gen();
                // The reference and twin outputs share a filler value and are compared whole, tail
                // included.
                std::vector<int16_t> a16(N + 16, 0x1111), b16(N + 16, 0x1111);
                std::vector<uint8_t> a8(N + 16, 0x11), b8(N + 16, 0x11);
                fifilter(low.data(), band.data(), a16.data(), N);
                d->fifilter(low.data(), band.data(), b16.data(), N);
                ASSERT_EQ(a16, b16) << d->name << " N=" << N;
                TB140fifilter(low.data(), band.data(), a16.data(), N);
                d->TB140fifilter(low.data(), band.data(), b16.data(), N);
                ASSERT_EQ(a16, b16) << d->name << " N=" << N;
                fifilter_l(low.data(), band.data(), a8.data(), N);
                d->fifilter_l(low.data(), band.data(), b8.data(), N);
                ASSERT_EQ(a8, b8) << d->name << " N=" << N;
                TB140fifilter_l(low.data(), band.data(), a8.data(), N);
                d->TB140fifilter_l(low.data(), band.data(), b8.data(), N);
                ASSERT_EQ(a8, b8) << d->name << " N=" << N;
            }
        }
    }
}

// Whole strips, whose bands after the vertical step lie within +-lowMax (the
// lowest band) and +-detailMax (the others): either side of where the
// accelerated strips may skip the per-level range check (low + 6 x detail =
// 8191), with values at the bounds and random signs.
TEST(Twins, StripsEitherSideOfTheSixteenBitBound) {
    std::mt19937 rng(11);
    struct Bound {
        int lowMax, detailMax;
    };
    // 391 + 6 × 1300 = 8191 sits exactly on the bound and 392 lies one past it. For the detail
    // bands alone, 6 × 1365 = 8190 and 6 × 1366 = 8196 straddle it. The last two pairs go far
    // beyond it.
    const Bound bounds[] = {{72, 28}, {391, 1300}, {392, 1300}, {8191, 0}, {0, 1365},
                            {0, 1366}, {30000, 5000}, {32767, 32767}};
    for (const TQDEC_DspFuncs* d : AllLevels()) {
        for (int R : {640, 320, 352, 176, 256, 128, 192, 96, 160, 80}) {
            for (const Bound& b : bounds) {
                for (int round = 0; round < 4; ++round) {
                    // After the step the rows are a - b and a + b: pick those
                    // with equal parity and solve for a and b.
                    std::vector<int16_t> strip(2 * R);
                    for (int i = 0; i < R; ++i) {
                        // The first R/8 slots of each row hold the lowest band, as in the reorder
                        // layout.
                        const int max = i < R / 8 ? b.lowMax : b.detailMax;
                        auto pick = [&]() {
                            // Rounds 0 and 1 use the bound itself; rounds 2 and 3 draw a value in
                            // 0..max.
                            const int v = round < 2 ? max : static_cast<int>(rng() % (max + 1));
                            return (rng() & 1) ? -v : v;
                        };
                        int diff = pick(), sum = pick();
                        // When sum and diff differ in parity, sum moves one step toward zero. This
                        // keeps it within ±max and makes both halvings exact: for example, diff 3
                        // and sum 4 become sum 3, giving rows 3 and 0.
                        if ((diff ^ sum) & 1) sum += sum > 0 ? -1 : 1;
                        strip[i] = static_cast<int16_t>((sum + diff) / 2);
                        strip[R + i] = static_cast<int16_t>((sum - diff) / 2);
                    }
                    std::vector<int16_t> a = strip, c = strip;
                    std::vector<uint8_t> want(2 * R + 8, 0x11), got(2 * R + 8, 0x11);
                    // Output rows are R + 4 apart in a 2R + 8 buffer, so the 4-byte gap after each
                    // row must keep its filler. The final flag follows lowMax's parity; the list
                    // holds both odd and even values, so both settings run.
                    iwt_strip_c(a.data(), R, want.data(), R + 4, b.lowMax % 2 == 1);
                    d->synth_strip(c.data(), R, got.data(), R + 4, b.lowMax % 2 == 1);
                    ASSERT_EQ(want, got) << d->name << " R=" << R << " bounds " << b.lowMax << "," << b.detailMax;
                }
            }
        }
    }
}

TEST(Twins, VerticalStepWraps) {
    std::mt19937 rng(8);
    for (const TQDEC_DspFuncs* d : AllLevels()) {
        for (int R : {80, 96, 88, 320, 640}) {
            std::vector<int16_t> a0(R), a1(R);
            for (int i = 0; i < R; ++i) {
                a0[i] = static_cast<int16_t>(rng());
                // Every fifth sample of the second row is −32768, so sums and differences in the
                // vertical step overflow 16 bits.
                a1[i] = static_cast<int16_t>(i % 5 == 0 ? -32768 : static_cast<int>(rng()));
            }
            auto b0 = a0, b1 = a1;
            iwt_vstep_c(a0.data(), a1.data(), R);
            d->vstep(b0.data(), b1.data(), R);
            ASSERT_EQ(a0, b0) << d->name;
            ASSERT_EQ(a1, b1) << d->name;
        }
    }
}

TEST(Twins, ReorderForEveryParameterSet) {
    std::mt19937 rng(9);
    for (int round = 0; round < 200; ++round) {
        // Random upper bits vary the parameter set. The low three bits are then replaced with 2
        // for kind 0 and 5 for kind 1, the pairing used by the tests above.
        const uint32_t mode = (static_cast<uint32_t>(rng()) & 0xFFFFFE00u) | 0x100u | 5u;
        ASSERT_TRUE(TB140_Decomp_Initial(round % 2, (mode & ~7u) | (round % 2 ? 5u : 2u)));
        // 40 blocks of 32 bytes cover the widest strip, since R = 640 needs n = 40.
        std::vector<uint8_t> blocks(32 * 40);
        for (auto& b : blocks) b = static_cast<uint8_t>(rng());
        for (int R : {640, 320, 80}) {
            const int n = R / 16;
            std::vector<int16_t> a(2 * R, 0), b(2 * R, 0);
            reorder(blocks.data(), a.data(), n, R);
            for (const TQDEC_DspFuncs* d : AllLevels()) {
                // b is cleared before each level so the comparison shows only what that level
                // wrote.
                std::fill(b.begin(), b.end(), 0);
                d->reorder(blocks.data(), b.data(), n, R);
                ASSERT_EQ(a, b) << d->name << " mode " << std::hex << mode;
            }
        }
    }
    TB140_Decomp_Uninitial();
}

TEST(Twins, WholeFramesFromRandomCoefficients) {
    std::mt19937 rng(10);
    struct Size {
        int kind, code, w, h;
    };
    const Size sizes[] = {{0, 0, 640, 480}, {0, 1, 320, 240}, {0, 2, 160, 120}, {1, 1, 352, 288},
                          {1, 3, 256, 180}, {1, 4, 192, 144}};
    for (const Size& s : sizes) {
        // Coarse quantisers and large thresholds push sums to saturation.
        const bool harsh = s.code % 2 == 0;
        const uint32_t mode = harsh ? dectest::ModeWord(s.code, 5, 5, 5, 4, 4, 4, 4, 3)
                                    : dectest::ModeWord(s.code, 1, 2, 3, 1, 2, 3, 2, 1);
        ASSERT_TRUE(TB140_Decomp_Initial(s.kind, mode));
        const size_t n = static_cast<size_t>(s.w) * s.h * 3 / 2;
        // Any bytes; the largest values with chosen signs, so that sums leave
        // 16 bits; and the small sparse values of real pictures (whose strips
        // the accelerated levels take in 16-bit lanes unchecked).
        for (const int style : {0, 1, 2, 3}) {
            const bool small = style == 3;
            std::vector<uint8_t> coeffs(n);
            for (size_t i = 0; i < n; ++i) {
                uint8_t& c = coeffs[i];
                // Style 0 is sparse random bytes, and style 1 is extremes with random signs. Style
                // 2 alternates 0x7F and 0x80 in pairs, by index / 2. Style 3 is sparse values in
                // −3..3.
                if (style == 0) c = (rng() % 3 == 0) ? static_cast<uint8_t>(rng()) : 0;
                if (style == 1) c = (rng() & 1) ? 0x7F : 0x80;
                if (style == 2) c = (i / 2) % 2 ? 0x7F : 0x80;
                if (style == 3) c = (rng() % 8 == 0) ? static_cast<uint8_t>(static_cast<int>(rng() % 7) - 3) : 0;
            }
            std::vector<uint8_t> ref(n), got(n);
            // The scalar table gives the reference once per style, and every level must reproduce
            // it byte for byte. The last argument is true for kind 1.
            iwt_frame(tqdec_dsp_c, coeffs.data(), ref.data(), s.kind == 1);
            for (const TQDEC_DspFuncs* d : AllLevels()) {
                std::fill(got.begin(), got.end(), 0);
                iwt_frame(*d, coeffs.data(), got.data(), s.kind == 1);
                ASSERT_EQ(ref, got) << d->name << " " << s.w << "x" << s.h << (small ? " small" : "");
            }
        }
    }
    TB140_Decomp_Uninitial();
}

}  // namespace
