// The accelerated twins must write exactly the bytes of the reference path,
// on random and structured mosaics and on ordinary and extreme arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "rawrgb/rawrgb_internal.h"

using namespace pixmend;

namespace {

using Frame = std::vector<uint8_t>;

// Builds one raw frame of kPixels bytes, row-major and kWidth wide. Kinds 0 to 8 are fixed
// patterns and any other kind is uniform noise. The values a and b are drawn once, so a flat,
// block or stripe frame uses the same two levels throughout.
Frame Structured(int kind, std::mt19937& rng) {
    Frame f(kPixels);
    std::uniform_int_distribution<int> byte(0, 255);
    int a = byte(rng), b = byte(rng);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            int v = 0;
            switch (kind) {
                case 0: v = a; break;                                       // flat
                case 1: v = (c * 255) / (kWidth - 1); break;                // horizontal ramp
                case 2: v = (r * 255) / (kHeight - 1); break;               // vertical ramp
                case 3: v = ((r / 7 + c / 5) & 1) ? a : b; break;           // blocks with hard edges
                case 4: v = (c & 1) ? a : b; break;                         // column stripes
                case 5: v = ((r + c) & 1) ? 255 : 0; break;                 // checkerboard
                case 6: v = (c > r * 4 / 3) ? 250 : 5; break;               // diagonal edge
                // The sine-cosine product lies in [-1, 1], so v stays within 1..255 after
                // truncation toward zero.
                case 7: v = 128 + int(127 * std::sin(r * 0.31) * std::cos(c * 0.17)); break;
                // About 8 in 256 pixels, one in 32, turn into 255 salt.
                case 8: v = (byte(rng) < 8) ? 255 : a; break;               // salt on a flat field
                default: v = byte(rng); break;                              // noise
            }
            // Every case yields 0..255, so the narrowing cast never wraps.
            f[r * kWidth + c] = static_cast<uint8_t>(v);
        }
    return f;
}

// Draws ordinary arguments. The phase range 0..4 reaches one past the four Bayer phases.
Args Typical(std::mt19937& rng) {
    std::uniform_int_distribution<int> off(-32, 31), gain(0, 255), black(0, 63), m(-128, 127);
    Args a{};
    for (int i = 0; i < 4; ++i) a.offset[i] = off(rng), a.gain[i] = gain(rng);
    a.phase = std::uniform_int_distribution<int>(0, 4)(rng);
    a.black = black(rng);
    a.contrast = std::uniform_real_distribution<float>(0.25f, 2.5f)(rng);
    a.pivot = std::uniform_int_distribution<int>(0, 255)(rng);
    a.strength = std::uniform_int_distribution<int>(-40, 40)(rng);
    // The data source's matrices: base matrix times a Q4 camera matrix.
    for (int i = 0; i < 9; ++i) a.m[i] = m(rng) * 64;
    return a;
}

// Starts from Typical and then replaces each of those fields with values spread over the whole int
// range.
Args Extreme(std::mt19937& rng) {
    std::uniform_int_distribution<int> any(INT32_MIN, INT32_MAX);
    Args a = Typical(rng);
    // Shifting right by 0..30 bits spreads the magnitudes from full 32-bit values down to a few
    // bits.
    for (int i = 0; i < 4; ++i) a.offset[i] = any(rng), a.gain[i] = any(rng) >> (rng() % 31);
    a.black = any(rng) >> (rng() % 31);
    a.phase = any(rng);
    // Covers zero, negative, huge, infinite, NaN, just above 1, fractional and exactly 1 factors.
    // rng() % 9 picks one of the nine.
    const float floats[] = {0.0f, -1.0f, 1e9f, -3.0e38f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 1.0000001f, 65536.5f, 1.0f};
    a.contrast = floats[rng() % 9];
    a.pivot = any(rng) >> (rng() % 31);
    a.strength = any(rng) >> (rng() % 31);
    for (int i = 0; i < 9; ++i) a.m[i] = any(rng) >> (rng() % 31);
    return a;
}

// Runs the scalar reference on a copy of the frame, then runs each accelerated path the machine
// supports. Convert writes into the raw buffer as well, so both the raw copy and the output are
// compared. The output is prefilled with 0x5A against the reference's 0, so any byte a path never
// writes shows up as a difference.
void ExpectSame(const Args& a, const Frame& frame, const char* what) {
    Frame rawRef = frame, outRef(kOutBytes, 0);
    Convert(Path::Scalar, a, rawRef.data(), outRef.data());
    for (Path p : {Path::Sse2, Path::Avx2, Path::Avx512}) {
        if (!SetPath(p)) continue;
        Frame raw = frame, out(kOutBytes, 0x5A);
        Convert(p, a, raw.data(), out.data());
        if (out != outRef || raw != rawRef) {
            size_t i = 0;
            while (i < out.size() && out[i] == outRef[i]) ++i;
            // Rows are reported from the bottom because the output is stored bottom-up.
            ADD_FAILURE() << what << ": path " << int(p) << " differs at output byte " << i << " (pixel "
                          << (i / 3) / kWidth << ", " << (i / 3) % kWidth << " from the bottom), phase " << a.phase
                          << ", strength " << a.strength << ", contrast " << a.contrast;
        }
    }
    // Puts the default path back so later tests run on it.
    SetPath(BestPath());
}

}  // namespace

// Ten patterns times three argument sets each. The fixed seed makes every run draw the same frames
// and arguments.
TEST(RawToRgbDifferential, StructuredMosaicsTypicalArguments) {
    std::mt19937 rng(4800);
    for (int kind = 0; kind < 10; ++kind)
        for (int rep = 0; rep < 3; ++rep) ExpectSame(Typical(rng), Structured(kind, rng), "structured");
}

// Kind 9 falls through to the noise case.
TEST(RawToRgbDifferential, RandomMosaicsTypicalArguments) {
    std::mt19937 rng(1234);
    for (int rep = 0; rep < 24; ++rep) ExpectSame(Typical(rng), Structured(9, rng), "random");
}

TEST(RawToRgbDifferential, ExtremeArguments) {
    std::mt19937 rng(99);
    // rep % 10 cycles through all ten patterns.
    for (int rep = 0; rep < 24; ++rep) ExpectSame(Extreme(rng), Structured(rep % 10, rng), "extreme");
}

TEST(RawToRgbDifferential, DataSourceArguments) {
    // Unit gains, no offsets, phase 1, contrast 1.0 at 128, strength 5 and the
    // base conversion matrix.
    std::mt19937 rng(7);
    Args a{{0, 0, 0, 0}, {64, 64, 64, 64}, 1, 0, 1.0f, 128, 5, {608, 1212, 228, 1056, -891, -165, -363, -693, 1056}};
    // One fixed argument set is run over every pattern, and only the frames change.
    for (int kind = 0; kind < 10; ++kind) ExpectSame(a, Structured(kind, rng), "data source");
}

// rep and rep + 9 have opposite parity, so each of the nine pivots is tried once with Typical's
// multiples of 64 and once with full 16-bit coefficients.
TEST(RawToRgbDifferential, UnitContrastWithAnyPivotAndMatrix) {
    // Factor 1.0 takes a shortcut on the twins; pivots up to and past its limits.
    std::mt19937 rng(31);
    const int pivots[] = {0, 128, -5000, (1 << 22) - 1, -(1 << 22) + 1, 1 << 22, 1 << 24, INT32_MAX, INT32_MIN};
    for (int rep = 0; rep < 18; ++rep) {
        Args a = Typical(rng);
        a.contrast = 1.0f;
        a.pivot = pivots[rep % 9];
        std::uniform_int_distribution<int> m(-32768, 32767);
        if (rep % 2) for (int& x : a.m) x = m(rng);
        ExpectSame(a, Structured(rep % 10, rng), "unit contrast");
    }
}

// A matrix row whose bound 764|a| + 382|g| + 764|c| lies just below limit, so
// the largest values the colour stages can produce come close to it.
void RowNear(int* m, int64_t limit, std::mt19937& rng) {
    // Scaling w by f · limit / b brings the row's bound to 0.9..0.999 of limit. Truncation toward
    // zero in the cast can only lower it further.
    std::uniform_real_distribution<double> u(-1.0, 1.0), f(0.9, 0.999);
    double w[3] = {u(rng), u(rng), u(rng)};
    double b = 764 * std::fabs(w[0]) + 382 * std::fabs(w[1]) + 764 * std::fabs(w[2]);
    double scale = f(rng) * double(limit) / b;
    for (int i = 0; i < 3; ++i) m[i] = static_cast<int>(w[i] * scale);
}

// The data source's base matrix, the same one the other fixed argument sets use.
const int kBase[9] = {608, 1212, 228, 1056, -891, -165, -363, -693, 1056};

TEST(RawToRgbDifferential, FusedPipelineArguments) {
    // Unit contrast, strengths -16..15, any phase, offsets and gains up to
    // saturation, matrices up to the limits the row pipeline accepts.
    std::mt19937 rng(4807);
    // Every third rep keeps offsets up to ±300 and every fourth keeps gains up to 4000. The other
    // reps divide them by 8 and by 40.
    std::uniform_int_distribution<int> off(-300, 300), gain(0, 4000), black(0, 120);
    // -1 and 77 lie outside 0..3.
    const int phases[] = {0, 1, 2, 3, -1, 77};
    for (int rep = 0; rep < 32; ++rep) {
        Args a{};
        for (int i = 0; i < 4; ++i) a.offset[i] = off(rng) / (rep % 3 ? 8 : 1), a.gain[i] = gain(rng) / (rep % 4 ? 40 : 1);
        a.phase = phases[rep % 6];
        a.black = black(rng) / (rep % 2 ? 4 : 1);
        a.contrast = 1.0f;
        // A pivot within ±(2^22 - 1), shifted right by 0..22 bits so that small pivots occur as
        // well.
        a.pivot = std::uniform_int_distribution<int>(-(1 << 22) + 1, (1 << 22) - 1)(rng) >> (rng() % 23);
        // Across the 32 reps this runs exactly from -16 to 15.
        a.strength = -16 + rep;
        switch (rep % 3) {
            case 0:  // the data source's base matrix
                std::memcpy(a.m, kBase, sizeof(kBase));
                break;
            case 1:  // near the limits
                // The luma row's limit, 2047 · 2048 = 4192256. The other two rows use 2^24.
                RowNear(a.m, int64_t(2047) << 11, rng);
                RowNear(a.m + 3, int64_t(1) << 24, rng);
                RowNear(a.m + 6, int64_t(1) << 24, rng);
                break;
            default:  // the data source's range: base times a Q4 camera matrix
                for (int& x : a.m) x = std::uniform_int_distribution<int>(-2500, 2500)(rng);
                // Only the first row is redrawn close to 2^20. The other two keep the random
                // coefficients.
                RowNear(a.m, int64_t(1) << 20, rng);
        }
        // A fatal assertion, so an argument set that FusedCovers rejects stops the test before the
        // comparison.
        ASSERT_TRUE(FusedCovers(a)) << "rep " << rep;
        ExpectSame(a, Structured(rep % 10, rng), "fused");
    }
}

TEST(RawToRgbDifferential, FusedPipelineLimits) {
    // Just inside and just outside each limit of the row pipeline: both sides
    // must give the reference bytes, whichever twin takes them.
    Args base{{0, 0, 0, 0}, {64, 64, 64, 64}, 1, 0, 1.0f, 128, 5, {608, 1212, 228, 1056, -891, -165, -363, -693, 1056}};
    struct Case {
        const char* what;
        void (*change)(Args&);
        bool covered;
    };
    // Worked bounds: 764 · 5488 = 4192832 exceeds 4192256. For the difference row, 382 · 32767 +
    // 764 · 5576 = 16777058 < 16777216, while 5577 gives 16777822.
    const Case cases[] = {
        {"strength 15", [](Args& a) { a.strength = 15; }, true},
        {"strength 16", [](Args& a) { a.strength = 16; }, false},
        {"strength -16", [](Args& a) { a.strength = -16; }, true},
        {"strength -17", [](Args& a) { a.strength = -17; }, false},
        {"luma row at its bound", [](Args& a) { a.m[0] = 5487, a.m[1] = 0, a.m[2] = 0; }, true},  // 764 * 5487 < 2047 * 2048
        {"luma row past its bound", [](Args& a) { a.m[0] = 5488, a.m[1] = 0, a.m[2] = 0; }, false},
        {"difference row at its bound", [](Args& a) { a.m[4] = 32767, a.m[3] = 5576, a.m[5] = 0; }, true},
        {"difference row past its bound", [](Args& a) { a.m[4] = 32767, a.m[3] = 5577, a.m[5] = 0; }, false},
        {"coefficient past 16 bits", [](Args& a) { a.m[7] = 32768, a.m[6] = 0, a.m[8] = 0; }, false},
        {"contrast just above 1", [](Args& a) { a.contrast = 1.0000001f; }, false},
        {"pivot at its bound", [](Args& a) { a.pivot = (1 << 22) - 1; }, true},
        {"pivot past its bound", [](Args& a) { a.pivot = 1 << 22; }, false},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        Args a = base;
        c.change(a);
        EXPECT_EQ(FusedCovers(a), c.covered) << c.what;
        // Kinds 5, 8 and 9 are the checkerboard, salt and noise patterns.
        for (int kind : {5, 8, 9}) ExpectSame(a, Structured(kind, rng), c.what);
    }
}

TEST(RawToRgbDifferential, OutputAtEveryAlignment) {
    // The wide twins stream whole cache lines: output buffers starting at any
    // byte offset get the reference bytes, and nothing before or after them
    // changes.
    std::mt19937 rng(64);
    Args a{{0, 0, 0, 0}, {64, 64, 64, 64}, 1, 0, 1.0f, 128, 5, {608, 1212, 228, 1056, -891, -165, -363, -693, 1056}};
    const Frame frame = Structured(9, rng);
    Frame rawRef = frame, outRef(kOutBytes);
    Convert(Path::Scalar, a, rawRef.data(), outRef.data());
    // Guard bytes on both sides, plus 64 spare bytes so the output can be moved to any offset
    // within a cache line.
    constexpr size_t kGuard = 192;
    std::vector<uint8_t> buffer(kOutBytes + 2 * kGuard + 64);
    for (Path p : {Path::Sse2, Path::Avx2, Path::Avx512}) {
        if (!SetPath(p)) continue;
        // Tests offsets 0 to 8, then 13, 18, and so on up to 63.
        for (size_t shift = 0; shift < 64; shift += (shift < 8 ? 1 : 5)) {
            std::fill(buffer.begin(), buffer.end(), 0xC3);
            uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data()) + kGuard;
            // The first 64-byte-aligned address after the leading guard, plus shift. A shift of at
            // most 63 fits inside the spare bytes.
            uint8_t* out = buffer.data() + kGuard + ((64 - base % 64) % 64) + shift;
            Frame raw = frame;
            Convert(p, a, raw.data(), out);
            EXPECT_EQ(0, std::memcmp(out, outRef.data(), kOutBytes)) << "path " << int(p) << ", offset " << shift;
            EXPECT_EQ(raw, rawRef) << "path " << int(p) << ", offset " << shift;
            size_t before = static_cast<size_t>(out - buffer.data());
            // Stops at the first changed guard byte instead of reporting every one.
            for (size_t i = 0; i < before; ++i) ASSERT_EQ(buffer[i], 0xC3) << "before, offset " << shift;
            for (size_t i = before + kOutBytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xC3) << "after, offset " << shift;
        }
    }
    SetPath(BestPath());
}

TEST(RawToRgbDifferential, PathSelection) {
    // The scalar path is expected to be selectable on every machine.
    EXPECT_TRUE(SetPath(Path::Scalar));
    EXPECT_EQ(CurrentPath(), Path::Scalar);
    EXPECT_TRUE(SetPath(BestPath()));
    EXPECT_EQ(CurrentPath(), BestPath());
}
