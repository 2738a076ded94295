// Colour conversion and size adaptation.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "decode/colour.h"
#include "decode/dsp.h"

namespace {

// Fixture for the conversion tests. Its SetUp calls both initialisers before every test; the
// Scaling tests further down use plain TEST and run without them.
class Colour : public ::testing::Test {
protected:
    void SetUp() override {
        initdecoder();
        Vorlex_init_dither_tab();
    }
};

// One pixel straight from the fixed-point definition, floor division by 65536.
int FloorDiv(long v) { return static_cast<int>(v >= 0 ? v / 65536 : -((-v + 65535) / 65536)); }
int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Computes the expected blue, green and red bytes of one pixel, in that order. Chroma is centred
// on 128 and each product is floored rather than rounded. For y=0, u=0, v=128, blue is 0 +
// floor(116129 * -128 / 65536) = floor(-226.8) = -227, clamped to 0, and green is floor(2886784 /
// 65536) = 44, which is the table's fourth row.
void Expected(int y, int u, int v, int bgr[3]) {
    bgr[0] = Clamp(y + FloorDiv(116129L * (u - 128)));
    bgr[1] = Clamp(y + FloorDiv(-(22553L * (u - 128) + 46801L * (v - 128))));
    bgr[2] = Clamp(y + FloorDiv(91881L * (v - 128)));
}

// Lays out a W x H I420 frame: W*H luma bytes, then a quarter-size U plane from W*H and a
// quarter-size V plane from W*H*5/4, each filled with one value. For 64x4 that is 256 + 64 + 64 =
// 384 bytes. W*H must be divisible by 4 for the plane borders to be exact.
std::vector<uint8_t> Flat(int W, int H, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> f(W * H * 3 / 2);
    std::fill(f.begin(), f.begin() + W * H, y);
    std::fill(f.begin() + W * H, f.begin() + W * H * 5 / 4, u);
    std::fill(f.begin() + W * H * 5 / 4, f.end(), v);
    return f;
}

struct PixelCase {
    uint8_t y, u, v, b, g, r;
};

// The table rows are first re-derived from Expected, so a mistyped row fails on its own before the
// converter is blamed. For y=255, v=255, red is 255 + floor(91881 * 127 / 65536) = 255 + 178,
// clipped to 255, and green is 255 + floor(-5943727 / 65536) = 255 - 91 = 164.
TEST_F(Colour, KnownPixels) {
    const PixelCase cases[] = {
        {128, 128, 128, 128, 128, 128},
        {16, 128, 128, 16, 16, 16},      // no rounding offset
        {255, 128, 255, 255, 164, 255},  // red clips at 255
        {0, 0, 128, 0, 44, 0},           // blue reaches -227, clips at 0
        {235, 128, 128, 235, 235, 235},
    };
    // Each level from 0 to TQDEC_MaxLevel is selected in turn, so the dispatched converter runs
    // under every level this processor accepts. A flat frame must give the same three bytes at all
    // 256 pixels.
    for (int level = 0; level <= TQDEC_MaxLevel(); ++level) {
        ASSERT_TRUE(TQDEC_SetLevel(level));
        for (const PixelCase& c : cases) {
            int e[3];
            Expected(c.y, c.u, c.v, e);
            ASSERT_EQ(c.b, e[0]);  // the table above agrees with the definition
            ASSERT_EQ(c.g, e[1]);
            ASSERT_EQ(c.r, e[2]);
            const auto src = Flat(64, 4, c.y, c.u, c.v);
            std::vector<uint8_t> dst(64 * 4 * 3);
            Vorlex_ConvertYUVtoRGB(src.data(), dst.data(), 64, 4);
            for (int i = 0; i < 64 * 4; ++i) {
                ASSERT_EQ(c.b, dst[3 * i]) << level;
                ASSERT_EQ(c.g, dst[3 * i + 1]) << level;
                ASSERT_EQ(c.r, dst[3 * i + 2]) << level;
            }
        }
    }
    // Puts the highest level back so that later tests do not run under the last level selected
    // here.
    TQDEC_SetLevel(TQDEC_MaxLevel());
}

TEST_F(Colour, BottomUpRowsAndSharedChroma) {
    const int W = 4, H = 4;
    std::vector<uint8_t> src(W * H * 3 / 2);
    // Luma is 10*i, so all 16 pixels differ. One U and one V sample cover each 2x2 block.
    for (int i = 0; i < W * H; ++i) src[i] = static_cast<uint8_t>(10 * i);
    const uint8_t U[4] = {100, 140, 128, 200}, V[4] = {90, 128, 170, 60};
    for (int i = 0; i < 4; ++i) {
        src[W * H + i] = U[i];
        src[W * H + 4 + i] = V[i];
    }
    std::vector<uint8_t> dst(W * H * 3);
    // The reference converter writes rows bottom-up, three bytes per pixel in blue, green, red
    // order.
    Vorlex_ConvertYUVtoRGB_c(src.data(), dst.data(), W, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int e[3];
            // The chroma planes are W/2 = 2 samples wide, so pixel (x, y) takes sample (y/2)*2 +
            // x/2. For example, pixel (3, 2) uses index 3, the U=200, V=60 pair.
            const int c = (y / 2) * 2 + x / 2;
            Expected(src[y * W + x], U[c], V[c], e);
            // Source row y lands in destination row H-1-y, so picture row 0 is the last 12 bytes
            // of dst.
            const uint8_t* p = &dst[((H - 1 - y) * W + x) * 3];
            EXPECT_EQ(e[0], p[0]) << x << "," << y;
            EXPECT_EQ(e[1], p[1]) << x << "," << y;
            EXPECT_EQ(e[2], p[2]) << x << "," << y;
        }
    }
}

TEST_F(Colour, TwinsMatchTheReference) {
    // The fixed seed makes every run use the same random planes.
    std::mt19937 rng(5);
    // The last three sizes have widths 36, 4 and 100, none of them a multiple of 8. They sit
    // alongside the usual capture sizes.
    const int sizes[][2] = {{640, 480}, {320, 240}, {160, 120}, {80, 60}, {128, 96}, {176, 144},
                            {240, 180}, {352, 288}, {36, 10}, {4, 2}, {100, 6}};
    for (const auto& s : sizes) {
        const int W = s[0], H = s[1];
        std::vector<uint8_t> src(W * H * 3 / 2);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        // Corners of the chroma plane at the extremes.
        src[W * H] = 0;
        // U 0 with V 255 on the first sample, and U 255 with V 0 on the second, push blue and red
        // toward both clamp limits in the top-left chroma blocks.
        src[W * H + 1] = 255;
        src[W * H * 5 / 4] = 255;
        src[W * H * 5 / 4 + 1] = 0;
        std::vector<uint8_t> ref(W * H * 3), got(W * H * 3);
        Vorlex_ConvertYUVtoRGB_c(src.data(), ref.data(), W, H);
        // Starts at level 1. Each level's table entry is compared byte for byte with the plain C
        // routine at every size.
        for (int level = 1; level <= TQDEC_MaxLevel(); ++level) {
            const TQDEC_DspFuncs* d = TQDEC_DspForLevel(level);
            // The 0x33 fill makes any byte the routine skips show up as a mismatch, unless the
            // reference happens to produce 0x33 there.
            std::fill(got.begin(), got.end(), 0x33);
            d->yuv_to_rgb(src.data(), got.data(), W, H);
            ASSERT_EQ(ref, got) << d->name << " " << W << "x" << H;
        }
    }
}

// Source planes whose sample encodes its own position.
std::vector<uint8_t> Numbered(int W, int H) {
    // Each sample is r*31 + c*7 + plane*101 truncated to a byte, so neighbouring columns differ by
    // 7 and neighbouring rows by 31. A wrong row or column choice therefore shows as a mismatch.
    // Chroma planes use half width and half height.
    std::vector<uint8_t> f(W * H * 3 / 2);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? W / 2 : W, h = plane ? H / 2 : H;
        uint8_t* p = f.data() + (plane == 0 ? 0 : plane == 1 ? W * H : W * H * 5 / 4);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) p[r * w + c] = static_cast<uint8_t>(r * 31 + c * 7 + plane * 101);
        }
    }
    return f;
}

using Map = std::function<int(int)>;

// Checks every plane against a column and row map (destination -> source).
void ExpectMapped(const std::vector<uint8_t>& src, const std::vector<uint8_t>& dst, int sW, int sH, int dW, int dH,
                  const Map& col, const Map& row) {
    // Chroma planes apply the same maps to their own half-size coordinates, so U and V are checked
    // at chroma resolution and not by following luma positions.
    for (int plane = 0; plane < 3; ++plane) {
        const int sw = plane ? sW / 2 : sW, dw = plane ? dW / 2 : dW, dh = plane ? dH / 2 : dH;
        const uint8_t* s = src.data() + (plane == 0 ? 0 : plane == 1 ? sW * sH : sW * sH * 5 / 4);
        const uint8_t* d = dst.data() + (plane == 0 ? 0 : plane == 1 ? dW * dH : dW * dH * 5 / 4);
        for (int r = 0; r < dh; ++r) {
            for (int c = 0; c < dw; ++c) {
                ASSERT_EQ(s[row(r) * sw + col(c)], d[r * dw + c]) << "plane " << plane << " " << c << "," << r;
            }
        }
    }
}

// Halving: destination column c reads source column 2c, and row r reads row 2r, in all three
// planes.
TEST(Scaling, HalfKeepsEvenColumnsAndRows) {
    const auto src = Numbered(160, 120);
    std::vector<uint8_t> dst(80 * 60 * 3 / 2);
    ASSERT_TRUE(ScaleUpOrDown(src.data(), dst.data(), 160, 120, 80, 60));
    ExpectMapped(src, dst, 160, 120, 80, 60, [](int c) { return 2 * c; }, [](int r) { return 2 * r; });
}

TEST(Scaling, FourFifthsDropsEveryFifth) {
    const auto src = Numbered(160, 120);
    std::vector<uint8_t> dst(128 * 96 * 3 / 2);
    // 128 = 160 * 4/5. Destination column 4 reads source 4 + 1 = 5, and column 8 reads 8 + 2 = 10.
    ASSERT_TRUE(ScaleUpOrDown(src.data(), dst.data(), 160, 120, 128, 96));
    // Columns 4, 9, 14, ... and rows 4, 9, 14, ... are gone.
    ExpectMapped(src, dst, 160, 120, 128, 96, [](int c) { return c + c / 4; }, [](int r) { return r + r / 4; });
}

// 240 = 320 * 3/4. The map c + c/3 sends destination 3 to source 4 and destination 6 to source 8,
// so source columns 3, 7, 11, ... are dropped.
TEST(Scaling, ThreeQuartersDropsEveryFourth) {
    const auto src = Numbered(320, 240);
    std::vector<uint8_t> dst(240 * 180 * 3 / 2);
    ASSERT_TRUE(ScaleUpOrDown(src.data(), dst.data(), 320, 240, 240, 180));
    ExpectMapped(src, dst, 320, 240, 240, 180, [](int c) { return c + c / 3; }, [](int r) { return r + r / 3; });
}

// Widens by 11/10 and heightens by 6/5: 160x120 becomes 176x144 and 320x240 becomes 352x288. Luma
// uses a plain repeat map; chroma rows are blended.
void ExpectRepeated(int sW, int sH, int dW, int dH) {
    const auto src = Numbered(sW, sH);
    std::vector<uint8_t> dst(dW * dH * 3 / 2, 0);
    ASSERT_TRUE(ScaleUpOrDown(src.data(), dst.data(), sW, sH, dW, dH));
    // Luma: columns 9, 19, 29, ... and rows 4, 9, 14, ... are repeated.
    auto col = [](int c) { return 10 * (c / 11) + std::min(c % 11, 9); };
    for (int r = 0; r < dH; ++r) {
        // Destination rows 4 and 5 of each group of six both read source row 4 of the group of
        // five. Destination row 11 reads 5*1 + min(5, 4) = 9. Columns work the same way: col(9)
        // and col(10) both read 9, and col(21) reads 19.
        const int sr = 5 * (r / 6) + std::min(r % 6, 4);
        for (int c = 0; c < dW; ++c) ASSERT_EQ(src[sr * sW + col(c)], dst[r * dW + c]) << c << "," << r;
    }
    // Chroma: per group of five rows 0, 1, 2, mean(2,3), mean(3,4), 4; the
    // repeated pixel of a mean row is the lower row's own pixel.
    for (int plane = 1; plane < 3; ++plane) {
        // Chroma widths are half the luma widths, for example 80 source and 88 destination, and
        // use the same col map.
        const int sw = sW / 2, dw = dW / 2, dh = dH / 2;
        const uint8_t* s = src.data() + (plane == 1 ? sW * sH : sW * sH * 5 / 4);
        const uint8_t* d = dst.data() + (plane == 1 ? dW * dH : dW * dH * 5 / 4);
        for (int r = 0; r < dh; ++r) {
            // g counts groups of six destination rows, each built from source rows 5g to 5g+4. i
            // is the row's place within its group.
            const int g = r / 6, i = r % 6;
            for (int c = 0; c < dw; ++c) {
                const int sc = col(c);
                // c % 11 == 10 is the second copy of the repeated column. In a mean row it takes
                // only the lower row's sample, not the average.
                const bool repeat = c % 11 == 10;
                int want;
                if (i == 3 || i == 4) {
                    const uint8_t* above = s + (5 * g + i - 1) * sw;
                    const uint8_t* cur = s + (5 * g + i) * sw;
                    // The mean truncates: samples 200 and 101 give 150.
                    want = repeat ? cur[sc] : (above[sc] + cur[sc]) / 2;
                } else {
                    // Places 0 to 2 copy source rows 0 to 2 of the group, and place 5 copies row
                    // 4.
                    want = s[(5 * g + (i == 5 ? 4 : i)) * sw + sc];
                }
                ASSERT_EQ(want, d[r * dw + c]) << "plane " << plane << " " << c << "," << r;
            }
        }
    }
}

TEST(Scaling, RepeatTo176x144) { ExpectRepeated(160, 120, 176, 144); }
TEST(Scaling, RepeatTo352x288) { ExpectRepeated(320, 240, 352, 288); }

// The refused pairs are doubling, 320x240 to 160x120, 640x480 to 320x240, and an unchanged size.
// Each must return false and leave the whole 0xAB fill of dst in place.
TEST(Scaling, UnsupportedPairsWriteNothing) {
    const auto src = Numbered(160, 120);
    std::vector<uint8_t> dst(320 * 240 * 3 / 2, 0xAB);
    const int pairs[][4] = {{160, 120, 320, 240}, {320, 240, 160, 120}, {640, 480, 320, 240}, {160, 120, 160, 120}};
    for (const auto& p : pairs) {
        EXPECT_FALSE(ScaleUpOrDown(src.data(), dst.data(), p[0], p[1], p[2], p[3]));
    }
    for (uint8_t b : dst) ASSERT_EQ(0xAB, b);
}

}  // namespace
