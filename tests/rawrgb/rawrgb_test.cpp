// RawToRGB, stage by stage and end to end on frames whose results follow by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "rawrgb/pixmend.h"
#include "rawrgb/rawrgb_internal.h"

using namespace pixmend;

namespace {

constexpr int kId = 2048;  // 1.0 in the matrix units

struct Call {
    int offset[4] = {0, 0, 0, 0};
    int gain[4] = {64, 64, 64, 64};
    int phase = 1;
    int black = 0;
    float factor = 1.0f;
    int pivot = 128;
    int strength = 5;
    int m[9] = {kId, 0, 0, 0, kId, 0, 0, 0, kId};
};

std::vector<uint8_t> Develop(const Call& k, std::vector<uint8_t> raw) {
    std::vector<uint8_t> out(kOutBytes, 0xEE);
    RawToRGB(k.offset[0], k.offset[1], k.offset[2], k.offset[3], k.gain[0], k.gain[1], k.gain[2], k.gain[3], k.phase,
             k.black, k.factor, k.pivot, k.strength, k.m[0], k.m[1], k.m[2], k.m[3], k.m[4], k.m[5], k.m[6], k.m[7],
             k.m[8], raw.data(), out.data());
    return out;
}

// Output triple of picture pixel (r, c).
struct Triple {
    int y, d1, d2;
};
Triple At(const std::vector<uint8_t>& out, int r, int c) {
    const uint8_t* p = &out[((kHeight - 1 - r) * kWidth + c) * 3];
    return {p[0], static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2])};
}

void ExpectEverywhere(const std::vector<uint8_t>& out, Triple t) {
    int bad = 0;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            Triple g = At(out, r, c);
            if (g.y != t.y || g.d1 != t.d1 || g.d2 != t.d2) {
                if (bad++ < 3)
                    ADD_FAILURE() << "pixel (" << r << ", " << c << ") = " << g.y << "," << g.d1 << "," << g.d2
                                  << " expected " << t.y << "," << t.d1 << "," << t.d2;
            }
        }
    EXPECT_EQ(bad, 0);
}

}  // namespace

TEST(RawToRgbSites, PhaseTable) {
    struct Case {
        int phase, s00, s01, s10, s11;
    };
    const Case cases[] = {
        {0, 3, 1, -1, -3}, {1, 1, 3, -3, -1}, {2, -1, -3, 3, 1}, {3, -3, -1, 1, 3}, {7, -3, -1, 1, 3}, {-1, -3, -1, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        EXPECT_EQ(Site(c.phase, 0, 0), c.s00);
        EXPECT_EQ(Site(c.phase, 0, 1), c.s01);
        EXPECT_EQ(Site(c.phase, 1, 0), c.s10);
        EXPECT_EQ(Site(c.phase, 1, 1), c.s11);
        EXPECT_EQ(Site(c.phase, 2, 2), c.s00);  // the pattern repeats every two rows and columns
        EXPECT_EQ(Site(c.phase, 479, 639), c.s11);
    }
}

TEST(RawToRgbSites, MirrorTables) {
    EXPECT_EQ(g_mirrorCol[-1 + 2], 1);
    EXPECT_EQ(g_mirrorCol[-2 + 2], 2);
    EXPECT_EQ(g_mirrorCol[640 + 2], 638);
    EXPECT_EQ(g_mirrorCol[641 + 2], 637);
    EXPECT_EQ(g_mirrorCol[0 + 2], 0);
    EXPECT_EQ(g_mirrorCol[639 + 2], 639);
    EXPECT_EQ(g_mirrorRow[-1 + 2], 1);
    EXPECT_EQ(g_mirrorRow[-2 + 2], 2);
    EXPECT_EQ(g_mirrorRow[480 + 2], 478);
    EXPECT_EQ(g_mirrorRow[481 + 2], 477);
}

TEST(RawToRgbLevels, BlackOffsetGainAndToneTable) {
    struct Case {
        int raw, black, offset, gain, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 64, 0},        // tone table start
        {255, 0, 0, 64, 255},    // tone table end
        {16, 0, 0, 64, 24},      // first entry of the second table row
        {100, 20, 0, 64, 153},   // black level first: 80 -> 153
        {10, 20, 0, 64, 0},      // below black clamps to 0 before the offset
        {10, 20, 16, 64, 24},    // ... and then the offset applies: 16 -> 24
        {10, 0, 6, 64, 24},      // offset: 16
        {50, 0, 0, 128, 175},    // gain 2: 100
        {101, 0, 0, 32, 109},    // gain 1/2: 50.5 truncates to 50
        {5, 0, -10, 64, 0},      // negative before the shift clamps to 0
        {255, 0, 1, 64, 255},    // (v + offset) * gain = 16384 -> 256, clamped to 255
        {200, 0, 0, 1000, 255},  // far above the top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.raw << " " << c.black << " " << c.offset << " " << c.gain);
        EXPECT_EQ(Level(c.raw, c.black, c.offset, c.gain), c.expected);
    }
    EXPECT_EQ(kToneTable[50], 109);
    EXPECT_EQ(kToneTable[130], 200);
    EXPECT_EQ(kToneTable[45], 100);
    EXPECT_EQ(kToneTable[24], 49);
    for (int i = 1; i < 256; ++i) EXPECT_GE(kToneTable[i], kToneTable[i - 1]);
}

TEST(RawToRgbLevels, ExtremeArgumentsSaturate) {
    EXPECT_EQ(Level(255, INT32_MIN, INT32_MAX, INT32_MAX), 255);
    EXPECT_EQ(Level(255, INT32_MIN, INT32_MAX, INT32_MIN), 0);
    EXPECT_EQ(Level(0, INT32_MAX, INT32_MIN, INT32_MIN), 255);  // (0 + -2^31) * -2^31 is huge and positive
}

// 5x5 neighbourhood around an interior pixel of the raw plane.
struct Cross {
    int c, l1, r1, l2, r2, u1, d1, u2, d2;
    int expected;
};

TEST(RawToRgbGreen, EdgeDirectedRule) {
    const Cross cases[] = {
        {100, 100, 100, 100, 100, 100, 100, 100, 100, 100},  // flat: average
        {100, 0, 200, 100, 100, 80, 120, 50, 60, 122},       // H 400 >= V 170: vertical estimate 100 + 90/4
        {100, 80, 120, 50, 60, 0, 200, 100, 100, 122},       // H 170 < V 400: horizontal estimate
        {100, 0, 200, 10, 20, 0, 200, 30, 40, 125},          // both above 200: average + (400 - 100)/12
        {10, 100, 100, 51, 50, 0, 200, 0, 0, 80},            // horizontal, -81/4 truncates to -20
        {100, 110, 100, 100, 100, 100, 100, 100, 100, 102},  // H 20, V 0: both below 25, average 410/4
    };
    std::vector<uint8_t> raw(kPixels, 0);
    const int r = 101, c = 200;  // phase 1: row 101 is G, C; column 200 even -> G? use site check below
    int site = Site(1, r, c + 1);
    ASSERT_EQ(site, -1);  // a C site: green is interpolated there
    for (const Cross& k : cases) {
        SCOPED_TRACE(testing::Message() << "centre " << k.c);
        auto put = [&](int dr, int dc, int v) { raw[(r + dr) * kWidth + c + 1 + dc] = static_cast<uint8_t>(v); };
        put(0, 0, k.c);
        put(0, -1, k.l1);
        put(0, 1, k.r1);
        put(0, -2, k.l2);
        put(0, 2, k.r2);
        put(-1, 0, k.u1);
        put(1, 0, k.d1);
        put(-2, 0, k.u2);
        put(2, 0, k.d2);
        int ri[5], ci[5];
        for (int i = 0; i < 5; ++i) {
            ri[i] = r - 2 + i;
            ci[i] = c + 1 - 2 + i;
        }
        GreenPixel(raw.data(), 1, r, c + 1, ri, ci);
        EXPECT_EQ(g_planeG[r * kWidth + c + 1], k.expected);
        // A green site keeps its own sample whatever its neighbours.
        GreenPixel(raw.data(), 1, r, c, ri, ci);
        EXPECT_EQ(g_planeG[r * kWidth + c], raw[r * kWidth + c]);
    }
}

TEST(RawToRgbColour, DiagonalFollowsTheFlatterDiagonal) {
    // Site 1 at (100, 100) for phase 1: C comes from the diagonals.
    const int r = 100, c = 100;
    ASSERT_EQ(Site(1, r, c), 1);
    std::vector<uint8_t> raw(kPixels, 0);
    std::fill(g_planeG, g_planeG + kPixels, 0);
    auto p = [&](int dr, int dc, int v) { raw[(r + dr) * kWidth + c + dc] = static_cast<uint8_t>(v); };
    auto g = [&](int dr, int dc, int v) { g_planeG[(r + dr) * kWidth + c + dc] = static_cast<int16_t>(v); };
    p(0, 0, 150);
    g(0, 0, 100);
    // Main diagonal smooth (D1 = 0 + |200 - 90 - 110| = 0), the other steep.
    p(-1, -1, 60), p(1, 1, 60), g(-1, -1, 90), g(1, 1, 110);
    p(-1, 1, 10), p(1, -1, 250), g(-1, 1, 100), g(1, -1, 100);
    int ri[5], ci[5];
    for (int i = 0; i < 5; ++i) ri[i] = r - 2 + i, ci[i] = c - 2 + i;
    ColourPixel(raw.data(), 1, r, c, ri, ci);
    EXPECT_EQ(g_planeA[r * kWidth + c], 150);
    EXPECT_EQ(g_planeC[r * kWidth + c], (60 + 60 - 90 - 110 + 200) / 2);
    // Make the main diagonal the steeper one: the other is taken.
    p(-1, -1, 0), p(1, 1, 255);
    ColourPixel(raw.data(), 1, r, c, ri, ci);
    EXPECT_EQ(g_planeC[r * kWidth + c], (10 + 250 - 100 - 100 + 200) / 2);
    // Odd sum: truncation toward zero of a negative numerator.
    p(-1, 1, 0), p(1, -1, 0), g(-1, 1, 201), g(1, -1, 200);
    ColourPixel(raw.data(), 1, r, c, ri, ci);
    EXPECT_EQ(g_planeC[r * kWidth + c], -200 / 2 + 0);  // (0 + 0 - 401 + 200) / 2 = -100 (-100.5 truncated)
}

TEST(RawToRgbColour, PhaseOneStagesRecover200_100_50Everywhere) {
    // The frame after the levels stage: 200 at A sites, 100 at green, 50 at C.
    std::vector<uint8_t> raw(kPixels);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            int s = Site(1, r, c);
            raw[r * kWidth + c] = s == 1 ? 200 : s == -1 ? 50 : 100;
        }
    int ri[5], ci[5];
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            MirrorIndices(r, c, ri, ci);
            GreenPixel(raw.data(), 1, r, c, ri, ci);
        }
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            MirrorIndices(r, c, ri, ci);
            ColourPixel(raw.data(), 1, r, c, ri, ci);
        }
    int bad = 0;
    for (int i = 0; i < kPixels; ++i)
        bad += g_planeA[i] != 200 || g_planeG[i] != 100 || g_planeC[i] != 50;
    EXPECT_EQ(bad, 0);
}

TEST(RawToRgbSharpen, StrengthByActivity) {
    struct Case {
        int right, strength, expected;
    };
    // Centre and neighbours 100 except the right column; activity = (3*(right-100))/4.
    const Case cases[] = {
        {110, 0, 100},  // activity 7: untouched
        {120, 0, 98},   // activity 15: strength 1 even though the argument is 0: 100 + (-60 >> 5)
        {120, 32, 98},  // activity 15 ignores the argument
        {140, 0, 100},  // activity 30: the argument, 0
        {140, 32, 0},   // activity 30, strength 1.0: 100 - 120 clamps to 0
        {100, 5, 100},  // flat
    };
    const int r = 200, c = 300;
    int ri[5], ci[5];
    for (int i = 0; i < 5; ++i) ri[i] = r - 2 + i, ci[i] = c - 2 + i;
    std::vector<uint8_t> raw(kPixels, 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.right << " " << k.strength);
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
                g_planeA[(r + dr) * kWidth + c + dc] = static_cast<int16_t>(dc == 1 ? k.right : 100);
        SharpenPixel(raw.data(), k.strength, r, c, ri, ci);
        EXPECT_EQ(raw[r * kWidth + c], k.expected);
    }
}

TEST(RawToRgbContrast, SinglePrecisionTruncation) {
    struct Case {
        int t, pivot;
        float factor;
        int expected;
    };
    const Case cases[] = {
        {100, 128, 1.5f, 86},   // -42 + 128
        {101, 128, 1.5f, 87},   // 87.5 truncates
        {0, 128, 2.0f, -128},   // negative results stay negative
        {1, 0, -0.5f, 0},       // -0.5 truncates toward zero
        {300, 128, 1.0f, 300},  // no clamping here
        {16777217, 0, 1.0f, 16777216},  // the int becomes a float first
    };
    for (const Case& k : cases) EXPECT_EQ(ContrastLuma(k.t, k.pivot, k.factor), k.expected) << k.t;
    EXPECT_EQ(ContrastLuma(0, 0, std::numeric_limits<float>::quiet_NaN()), INT32_MIN);
    EXPECT_EQ(ContrastLuma(1, 0, 1e30f), INT32_MIN);
}

TEST(RawToRgbFrame, BlackLevelEverywhereGivesBlack) {
    Call k;
    k.black = 40;
    ExpectEverywhere(Develop(k, std::vector<uint8_t>(kPixels, 40)), {0, 0, 0});
}

TEST(RawToRgbFrame, SaturatedSamplesGiveWhite) {
    Call k;
    k.offset[0] = k.offset[1] = k.offset[2] = k.offset[3] = 1;  // (255 + 1) * 64 >> 6 = 256
    ExpectEverywhere(Develop(k, std::vector<uint8_t>(kPixels, 255)), {255, 127, 127});
}

TEST(RawToRgbFrame, FlatFieldStaysFlat) {
    Call k;
    for (int phase : {0, 1, 2, 3}) {
        k.phase = phase;
        ExpectEverywhere(Develop(k, std::vector<uint8_t>(kPixels, 45)), {100, 100, 100});
    }
}

TEST(RawToRgbFrame, PhaseOneColoursAreRecoveredAtEveryPixel) {
    // After the levels: 200 at A sites, 100 at green sites, 49 at C sites.
    std::vector<uint8_t> raw(kPixels);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            int s = Site(1, r, c);
            raw[r * kWidth + c] = s == 1 ? 130 : s == -1 ? 24 : 45;
        }
    Call k;
    ExpectEverywhere(Develop(k, raw), {200, 100, 49});
    // The matrix rows land in luma and the two colour differences.
    k.m[0] = 0, k.m[1] = kId, k.m[2] = 0;       // luma = G
    k.m[3] = kId, k.m[4] = -kId, k.m[5] = 0;    // A - G
    k.m[6] = 0, k.m[7] = -kId / 2, k.m[8] = 0;  // -G / 2
    ExpectEverywhere(Develop(k, raw), {100, 100, -50});
}

TEST(RawToRgbFrame, OutputIsBottomUp) {
    // Top half 200, bottom half 100 (after the levels); the first triple is (479, 0).
    std::vector<uint8_t> raw(kPixels, 45);
    std::fill(raw.begin(), raw.begin() + kPixels / 2, 130);
    Call k;
    std::vector<uint8_t> out = Develop(k, raw);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 100);
    EXPECT_EQ(out[2], 100);
    EXPECT_EQ(out[kOutBytes - 3], 200);
    EXPECT_EQ(static_cast<int8_t>(out[kOutBytes - 2]), 127);  // colour differences clamp to 127
    Triple t = At(out, 479, 639);
    EXPECT_EQ(t.y, 100);
    t = At(out, 0, 0);
    EXPECT_EQ(t.y, 200);
}

TEST(RawToRgbFrame, ColourDifferencesAreSmoothedOver2x2Blocks) {
    // Even rows 100, odd rows 49 after the levels. Green is then 74 at the A
    // and C sites ((2*100 + 2*49) / 4) and 100 / 49 at the green sites, so
    // every 2x2 block holds 74, 100, 49, 74, which average to 74.
    std::vector<uint8_t> raw(kPixels);
    for (int r = 0; r < kHeight; ++r) std::fill_n(raw.begin() + r * kWidth, kWidth, r % 2 ? 24 : 45);
    Call k;
    for (int& m : k.m) m = 0;
    k.m[4] = kId;  // first colour difference = G; luma and the second are 0
    ExpectEverywhere(Develop(k, raw), {0, 74, 0});
    // Clamping to a signed byte comes after the smoothing.
    k.m[4] = 3 * kId;
    ExpectEverywhere(Develop(k, raw), {0, 127, 0});
    k.m[4] = -3 * kId;
    ExpectEverywhere(Develop(k, raw), {0, -128, 0});
}

TEST(RawToRgbFrame, RawFrameEndsUpHoldingTheSharpenedLuma) {
    std::vector<uint8_t> raw(kPixels, 45);
    Call k;
    std::vector<uint8_t> out(kOutBytes);
    RawToRGB(0, 0, 0, 0, 64, 64, 64, 64, 1, 0, 1.0f, 128, 5, kId, 0, 0, 0, kId, 0, 0, 0, kId, raw.data(), out.data());
    for (uint8_t v : raw) ASSERT_EQ(v, 100);
}

TEST(RawToRgbFrame, NullPointersDoNothing) {
    std::vector<uint8_t> out(kOutBytes, 7);
    RawToRGB(0, 0, 0, 0, 64, 64, 64, 64, 1, 0, 1.0f, 128, 5, kId, 0, 0, 0, kId, 0, 0, 0, kId, nullptr, out.data());
    EXPECT_EQ(out[0], 7);
}
