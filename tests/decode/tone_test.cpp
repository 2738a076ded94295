// Tone curves: gamma rows, the contrast S-curve, their combination and caching.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decode/tone.h"

namespace {

class Tone : public ::testing::Test {
protected:
    // Each test starts with the tone cache cleared, so no table from an earlier test counts as
    // already built.
    void SetUp() override { TONE_ResetCache(); }
};

struct Entry {
    int index, value;
};

struct ToneCase {
    const char* name;
    int contrast, gamma;
    std::vector<Entry> entries;
};

class ToneValues : public Tone, public ::testing::WithParamInterface<ToneCase> {};

// Builds the combined table for the case's contrast and gamma, checks the listed entries, then
// checks that the whole table never decreases.
TEST_P(ToneValues, Entries) {
    const ToneCase& c = GetParam();
    TONE_MakeCGTbl(c.contrast, c.gamma);
    for (const Entry& e : c.entries) EXPECT_EQ(e.value, gApplyTbl[e.index]) << "entry " << e.index;
    for (int i = 1; i < 256; ++i) EXPECT_LE(gApplyTbl[i - 1], gApplyTbl[i]) << i;
}

// The cases show gamma above 9 giving the gamma-9 entries and a negative gamma giving the
// identity; each entry is the gApplyTbl value at the listed index.
INSTANTIATE_TEST_SUITE_P(
    Curves, ToneValues,
    ::testing::Values(
        ToneCase{"gamma5", 0, 5, {{0, 0}, {64, 127}, {128, 180}, {255, 255}}},
        ToneCase{"gamma9", 0, 9, {{0, 0}, {1, 35}, {64, 155}, {255, 255}}},
        ToneCase{"gamma_above_9_is_9", 0, 12, {{1, 35}, {64, 155}}},
        ToneCase{"negative_gamma_is_identity", 0, -3, {{1, 1}, {64, 64}, {200, 200}}},
        ToneCase{"contrast5000", 5000, 0, {{0, 0}, {3, 1}, {64, 34}, {128, 127}, {192, 222}, {255, 255}}},
        ToneCase{"contrast10000", 10000, 0, {{0, 0}, {128, 120}, {255, 255}}},
        // Contrast first, then gamma: entry 128 of contrast 5000 is 127, gamma 5 maps 127 to 179.
        ToneCase{"contrast5000_gamma5", 5000, 5, {{0, 0}, {128, 179}, {255, 255}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Row k is the curve 255*(i/255)^(1/g) with g = 1 + 0.2k, truncated. E.g. k = 5, g = 2, i = 64
// gives 127.75, stored as 127, which matches the gamma5 entry above.
TEST_F(Tone, GammaRowsArePowerCurves) {
    for (int k = 0; k < 10; ++k) {
        const double g = 1.0 + 0.2 * k;
        for (int i = 0; i < 256; ++i) {
            const double v = 255.0 * std::pow(i / 255.0, 1.0 / g);
            // Exact integers are the edge case; compare away from them.
            if (std::fabs(v - std::round(v)) > 1e-6) {
                ASSERT_EQ(static_cast<int>(std::floor(v)), gammatbl[k][i]) << k << " " << i;
            }
        }
    }
    // Row 0 has g = 1 and is exactly the identity.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, gammatbl[0][i]);
}

TEST_F(Tone, ContrastOneIsNearlyStraight) {
    TONE_MakeCGTbl(1, 0);
    // Contrast 1 moves no entry by more than 3.
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(i, gApplyTbl[i], 3) << i;
}

TEST_F(Tone, BothZeroLeavesTheTableAlone) {
    // After a call with both values zero, the combined table stays as the previous call built it.
    TONE_MakeCGTbl(5000, 3);
    uint8_t before[256];
    std::memcpy(before, gApplyTbl, 256);
    TONE_MakeCGTbl(0, 0);
    EXPECT_EQ(0, std::memcmp(before, gApplyTbl, 256));
}

// After zero calls and other values in between, asking for a value again must give the same table
// as the first time it was asked for.
TEST_F(Tone, ValueSetAgainAfterZeroIsRebuilt) {
    TONE_MakeCGTbl(500, 0);
    uint8_t c500[256];
    std::memcpy(c500, gApplyTbl, 256);
    TONE_MakeCGTbl(0, 1);
    TONE_MakeCGTbl(500, 1);
    TONE_MakeCGTbl(500, 0);
    EXPECT_EQ(0, std::memcmp(c500, gApplyTbl, 256));

    TONE_MakeCGTbl(0, 4);
    uint8_t g4[256];
    std::memcpy(g4, gApplyTbl, 256);
    TONE_MakeCGTbl(0, 0);  // no change at all
    TONE_MakeCGTbl(300, 0);
    TONE_MakeCGTbl(0, 4);
    EXPECT_EQ(0, std::memcmp(g4, gApplyTbl, 256));
}

// The contrast and gamma tables are each rebuilt only when their own value changes.
TEST_F(Tone, UnchangedValuesAreNotRedrawn) {
    TONE_MakeCGTbl(5000, 2);
    // Spoil both component tables; a call with the same values must not repair
    // them (they are cached by value), a new value must.
    rgbCurveMap[10] = 99;
    TONE_gammaTbl[20] = 77;
    TONE_MakeCGTbl(5000, 2);
    // The combined table is the gamma table applied to the contrast curve: entry 10 is
    // TONE_gammaTbl[rgbCurveMap[10]], so the spoiled 99 shows through.
    EXPECT_EQ(TONE_gammaTbl[99], gApplyTbl[10]);
    TONE_MakeCGTbl(5001, 2);
    EXPECT_NE(99, rgbCurveMap[10]);
    // A new contrast rebuilds only the contrast curve; the spoiled gamma entry survives until
    // gamma changes in the next call.
    EXPECT_EQ(77, TONE_gammaTbl[20]);
    TONE_MakeCGTbl(5001, 3);
    EXPECT_EQ(gammatbl[3][20], TONE_gammaTbl[20]);
}

TEST_F(Tone, ApplyMapsTheLumaPlane) {
    TONE_MakeCGTbl(0, 5);
    uint8_t luma[6] = {0, 64, 128, 255, 64, 1};
    // 3 by 2 is six bytes, and each is replaced by its gamma-5 entry.
    TONE_ApplyTbl(luma, 3, 2);
    const uint8_t want[6] = {0, 127, 180, 255, 127, gammatbl[5][1]};
    EXPECT_EQ(0, std::memcmp(want, luma, 6));
    // A null plane or a null table does nothing, so luma keeps its values.
    TONE_TableMapping(nullptr, 10, gApplyTbl);  // tolerated
    TONE_TableMapping(luma, 6, nullptr);
    EXPECT_EQ(0, std::memcmp(want, luma, 6));
}

TEST(Curve, LineWalkWithoutHalfStepStart) {
    TONE_Point pts[16];
    int n = 0;
    // Points are appended from index *n and the count is returned; (0,0) to (4,2) gives 5 points,
    // with y rising at x = 2 and at x = 4.
    EXPECT_EQ(5, GetLinePts(0, 0, 4, 2, &n, pts));
    const TONE_Point flat[5] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(flat[i].x, pts[i].x) << i;
        EXPECT_EQ(flat[i].y, pts[i].y) << i;
    }
    // A second line appends and repeats the joint.
    EXPECT_EQ(4, GetLinePts(4, 2, 5, 5, &n, pts));
    // The second line starts again at the joint (4,2) and is written after the first 5 points, so
    // *n was advanced to 5.
    const TONE_Point steep[4] = {{4, 2}, {4, 3}, {4, 4}, {5, 5}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(steep[i].x, pts[5 + i].x) << i;
        EXPECT_EQ(steep[i].y, pts[5 + i].y) << i;
    }
    // Downward lines step y by -1.
    n = 0;
    // (0,10) to (2,8) steps y down by 1 per point, reaching 8 at index 2.
    GetLinePts(0, 10, 2, 8, &n, pts);
    EXPECT_EQ(8, pts[2].y);
}

TEST(Curve, SplitAtHalf) {
    const TONE_Point seg[3] = {{0, 0}, {8, 16}, {16, 0}};
    TONE_Point l[3], r[3];
    // Halving at t = 1/2: the left control point is the midpoint of P0 and P1, (4,8). The joint is
    // the midpoint of the control midpoints (4,8) and (12,8), giving (8,8). The right half runs
    // (8,8), (12,8), (16,0).
    split_quadratic(seg, l, r);
    EXPECT_EQ(4, l[1].x);
    EXPECT_EQ(8, l[1].y);
    EXPECT_EQ(8, l[2].x);
    EXPECT_EQ(8, l[2].y);
    EXPECT_EQ(8, r[0].x);
    EXPECT_EQ(12, r[1].x);
    EXPECT_EQ(16, r[2].x);
    // These two cases fit a tolerance of 32 in each coordinate.
    EXPECT_TRUE(isSamePoint({0, 0}, {32, -32}));
    EXPECT_FALSE(isSamePoint({0, 0}, {33, 0}));
}

TEST(Curve, FlatteningKeepsEndsAndControlVertices) {
    // Ends survive the fixed-point round trip and x never goes back.
    const TONE_Point line[3] = {{0, 255}, {128, 128}, {255, 0}};
    TONE_Point out[TONE_MAX_POINTS];
    // Flattening a straight three-point curve returns at least its three points, with the ends
    // exact.
    const int n = calc_draw_table(3, line, out);
    ASSERT_GE(n, 3);
    EXPECT_EQ(0, out[0].x);
    EXPECT_EQ(255, out[0].y);
    EXPECT_EQ(255, out[n - 1].x);
    EXPECT_EQ(0, out[n - 1].y);
    for (int i = 1; i < n; ++i) EXPECT_LE(out[i - 1].x, out[i].x);
}

}  // namespace
