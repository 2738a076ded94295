// The camera's raw still frames: header, sample formats of the size codes,
// and a sensor whose response the development undoes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/camera/stream.h"

namespace {

using tqsim::SensorTuning;
using tqsim::StreamScene;
using tqsim::VideoStream;

std::vector<uint8_t> Still(uint32_t code, const SensorTuning& tuning = {}) {
    std::vector<uint8_t> frame;
    // Size code in bits 2-3 of the mode word; the rest rides in the header.
    VideoStream::BuildStill(code << 2 | 0x00A5B300u, StreamScene::Static(), 3, tuning, frame);
    return frame;
}

// The 10-bit sample at (x, y) of a two-bytes-a-sample frame.
int Sample(const std::vector<uint8_t>& f, int x, int y) {
    size_t i = 7 + 2 * (static_cast<size_t>(y) * 640 + x);
    return f[i] | f[i + 1] << 8;
}

TEST(StillFrame, HeaderAndLengthOfEverySizeCode) {
    const struct { uint32_t code; size_t samples; } cases[] = {{0, 614400}, {1, 614400}, {2, 307200}, {3, 460800}};
    for (auto c : cases) {
        std::vector<uint8_t> f = Still(c.code);
        ASSERT_EQ(f.size(), 7 + c.samples) << c.code;
        EXPECT_EQ(f[0], 0x01);
        EXPECT_EQ(f[1], 0x80 | (c.code << 2)) << "still flag and the mode's low bits";
        EXPECT_EQ(f[4], 0xB3);
        EXPECT_EQ(f[5], 0xA5);
    }
}

TEST(StillFrame, OneByteSamplesSwapOddRowsInPairsAndTwelveBitOnesPackTwoInThree) {
    std::vector<uint8_t> wide = Still(0), narrow = Still(2), packed = Still(3);
    for (int y : {0, 1, 2, 77, 478, 479})
        for (int x : {0, 1, 2, 3, 320, 638, 639}) {
            int v = Sample(wide, x, y);
            ASSERT_LT(v, 1024) << "ten significant bits";
            size_t at = static_cast<size_t>(y) * 640 + ((y & 1) ? (x ^ 1) : x);
            EXPECT_EQ(narrow[7 + at], v >> 2) << x << "," << y;
            size_t i = static_cast<size_t>(y) * 640 + x, p = 7 + i / 2 * 3;
            int v12 = (i & 1) == 0 ? packed[p] | (packed[p + 1] & 0x0F) << 8 : packed[p + 1] >> 4 | packed[p + 2] << 4;
            EXPECT_EQ(v12, v << 2) << x << "," << y;
        }
}

// A black region stays at the black level, and a site with twice the gain
// answers with half the signal above it: the development's gain undone.
TEST(StillFrame, SensorAnswersAboveTheBlackLevelInverseToTheGain) {
    SensorTuning unity, doubled;
    unity.black = doubled.black = 64;
    doubled.gain[0] = 128;  // red sites: row 0, even columns
    std::vector<uint8_t> a = Still(0, unity), b = Still(0, doubled);
    long sumA = 0, sumB = 0;
    int lowest = 1023;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2) {
            sumA += Sample(a, x, y) - 64;
            sumB += Sample(b, x, y) - 64;
            lowest = std::min(lowest, Sample(a, x, y));
        }
    EXPECT_GE(lowest, 64 - 2) << "nothing below the black level but noise";
    EXPECT_NEAR(static_cast<double>(sumB) / sumA, 0.5, 0.02);
}

}  // namespace
