// RHdecode's own tables: colour conversion over the floating-point colour
// tables and the gamma curves it computes, against their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "decode/tone.h"
#include "decompressor/rhcodec.h"

namespace {

// Each test gets freshly loaded tables and releases them afterwards. Because the load is checked
// with a fatal assertion in SetUp, gtest skips the test body when loading fails.
class Tables : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RH_LoadTables()); }
    void TearDown() override { RH_FreeTables(); }
    // One 2x2 block of constant samples, converted.
    std::vector<uint8_t> Pixel(uint8_t y, uint8_t u, uint8_t v) {
        // The buffer holds the four Y samples of the 2x2 block followed by one U and one V shared
        // by the block. The output holds four 3-byte pixels.
        std::vector<uint8_t> yuv = {y, y, y, y, u, v};
        std::vector<uint8_t> rgb(12);
        RH_ConvertYUVtoRGB(yuv.data(), rgb.data(), 2, 2);
        // Constant input must give four identical pixels, so pixels 1 to 3 are compared with pixel
        // 0 before only pixel 0 is returned.
        for (int k = 1; k < 4; ++k) EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 3 * k, rgb.begin() + 3 * k + 3),
                                              std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3));
        return {rgb[0], rgb[1], rgb[2]};
    }
};

TEST_F(Tables, ConversionFollowsTheFloatingPointTables) {
    struct Case {
        uint8_t y, u, v;
        std::vector<uint8_t> bgr;
    };
    // Worked example for {0,0,128}: b is negative and clamps to 0; g = trunc(-128*22553.55904) =
    // -2886855; (0+2886855)>>16 = 44; r = 0. That gives {0,44,0}.
    const Case cases[] = {
        {128, 128, 128, {128, 128, 128}},
        {16, 128, 128, {16, 16, 16}},  // no rounding offset
        {255, 128, 255, {255, 164, 255}},
        {0, 0, 128, {0, 44, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Pixel(c.y, c.u, c.v), c.bgr) << int(c.y) << " " << int(c.u) << " " << int(c.v);
    // Every sample pair against the tables' definition: truncation of the
    // double products, then the fixed-point sum shifted down and clamped.
    auto clamp = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    // Strides 3 and 5 sample the U/V plane. Y is derived from them rather than looped, so u=3, v=5
    // gives y=26.
    for (int u = 0; u < 256; u += 3) {
        for (int v = 0; v < 256; v += 5) {
            const int y = (u * 7 + v) & 255;
            // Y is placed in 16.16 fixed point so that it adds directly to the scaled chroma
            // terms.
            const int32_t l = y * 65536;
            const int32_t r = static_cast<int32_t>(std::trunc((v - 128) * 91881.472));
            const int32_t b = static_cast<int32_t>(std::trunc((u - 128) * 116129.792));
            const int32_t g = static_cast<int32_t>(std::trunc((u - 128) * 22553.55904)) +
                              static_cast<int32_t>(std::trunc((v - 128) * 46801.87904));
            // Channels are built in B, G, R order, matching what Pixel returns.
            const std::vector<uint8_t> want = {clamp((l + b) >> 16), clamp((l - g) >> 16), clamp((l + r) >> 16)};
            ASSERT_EQ(Pixel(static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v)), want);
        }
    }
    // Where the fractional parts tip a sum over a step, the module's colour
    // is one away from what the driver's integer tables give.
    int differFromInteger = 0;
    // The search stops after 50 mismatches. The break below ends the y loop at the first
    // mismatching y, so each (u,v) pair contributes at most one case.
    for (int u = 0; u < 256 && differFromInteger < 50; ++u) {
        for (int v = 0; v < 256 && differFromInteger < 50; ++v) {
            for (int y = 0; y < 256; ++y) {
                const int32_t l = y * 65536;
                // The cast truncates toward zero, the same as std::trunc in the loop above.
                const int32_t gf = static_cast<int32_t>((u - 128) * 22553.55904) +
                                   static_cast<int32_t>((v - 128) * 46801.87904);
                // The integer coefficients are the integer parts of the doubles, so f and i can
                // differ only through the dropped fractions.
                const int32_t gi = 22553 * (u - 128) + 46801 * (v - 128);
                const int32_t rf = static_cast<int32_t>((v - 128) * 91881.472), ri = 91881 * (v - 128);
                const int32_t bf = static_cast<int32_t>((u - 128) * 116129.792), bi = 116129 * (u - 128);
                const uint8_t f[3] = {clamp((l + bf) >> 16), clamp((l - gf) >> 16), clamp((l + rf) >> 16)};
                const uint8_t i[3] = {clamp((l + bi) >> 16), clamp((l - gi) >> 16), clamp((l + ri) >> 16)};
                if (f[0] == i[0] && f[1] == i[1] && f[2] == i[2]) continue;
                ++differFromInteger;
                for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(f[k] - i[k]), 1);
                EXPECT_EQ(Pixel(static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v)),
                          std::vector<uint8_t>(f, f + 3));
                break;
            }
        }
    }
    // Without at least one mismatch, this test could not tell the two table sets apart.
    EXPECT_GT(differFromInteger, 0) << "the floating-point tables are not the driver's integer ones";
}

TEST_F(Tables, GammaCurvesEqualTheConstantTable) {
    // With contrast 0, each gamma row from 0 to 9 must come out exactly as in the constant table.
    for (int g = 0; g <= 9; ++g) {
        BYTE t[256];
        RH_ToneTable(0, g, t);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], gammatbl[g][i]) << "gamma " << g << " entry " << i;
    }
    BYTE t[256];
    RH_ToneTable(0, 12, t);  // above 9 behaves as 9
    EXPECT_EQ(t[1], 35);
    EXPECT_EQ(t[64], 155);
}

TEST_F(Tables, ContrastThenGamma) {
    BYTE t[256];
    // Contrast 5000 with gamma 0 keeps both endpoints fixed, pulls low inputs down (64 to 34) and
    // pushes high inputs up (192 to 222).
    RH_ToneTable(5000, 0, t);
    const int at[][2] = {{0, 0}, {3, 1}, {64, 34}, {128, 127}, {192, 222}, {255, 255}};
    for (const auto& a : at) EXPECT_EQ(t[a[0]], a[1]) << a[0];
    BYTE both[256];
    RH_ToneTable(5000, 5, both);
    // The combined table equals gamma row 5 indexed by the contrast-only output, which shows that
    // contrast is applied before gamma.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(both[i], gammatbl[5][t[i]]) << i;
}

}  // namespace
