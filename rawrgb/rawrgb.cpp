// RawToRGB, reference path: each stage over the whole frame, interior pixels
// with direct addressing, the two-pixel border through the mirror tables.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "rawrgb/rawrgb_internal.h"

namespace pixmend {

// Indexed by the 0 to 255 result of Level; what it gives is the levelled value every later stage
// sees.
const uint8_t kToneTable[256] = {
    0,   1,   2,   4,   5,   7,   8,   10,  12,  13,  15,  16,  18,  19,  21,  22,
    24,  27,  30,  33,  36,  40,  43,  46,  49,  52,  55,  58,  62,  65,  68,  71,
    74,  76,  78,  80,  82,  84,  86,  88,  90,  92,  94,  96,  98,  100, 101, 103,
    105, 107, 109, 110, 112, 113, 115, 116, 118, 120, 121, 123, 124, 126, 127, 129,
    131, 132, 133, 135, 136, 138, 139, 140, 142, 143, 144, 146, 147, 149, 150, 151,
    153, 154, 155, 156, 157, 158, 160, 161, 162, 163, 164, 165, 167, 168, 169, 170,
    171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 184, 185,
    186, 187, 188, 189, 189, 190, 191, 192, 193, 193, 194, 195, 196, 196, 197, 198,
    199, 199, 200, 200, 201, 202, 202, 203, 204, 204, 205, 205, 206, 207, 207, 208,
    208, 209, 209, 210, 210, 211, 211, 212, 213, 213, 214, 214, 215, 215, 216, 216,
    217, 217, 218, 218, 218, 219, 219, 220, 220, 221, 221, 221, 222, 222, 223, 223,
    224, 224, 225, 225, 225, 226, 226, 227, 227, 228, 228, 228, 229, 229, 230, 230,
    231, 231, 232, 232, 232, 233, 233, 234, 234, 235, 235, 235, 236, 236, 237, 237,
    238, 238, 239, 239, 240, 240, 240, 241, 241, 242, 242, 243, 243, 244, 244, 245,
    245, 246, 246, 246, 247, 247, 248, 248, 249, 249, 249, 250, 250, 251, 251, 251,
    252, 252, 252, 252, 253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 255, 255,
};

// Whole-frame planes shared by every call: after step 3 they hold A, green and C, and after step 4
// they hold luma and the two colour differences.
int16_t g_planeA[kPixels];
int16_t g_planeG[kPixels];
int16_t g_planeC[kPixels];

namespace {
// Reflects an index without repeating the edge. With n 640: -1 gives 1, -2 gives 2, 640 gives 638
// and 641 gives 637. It holds only within two places of either end, which is all the tables ask.
int Mirror(int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; }

// Runs at static initialisation and fills both tables for -2 through n+1, stored shifted by 2,
// before any conversion can read them.
struct MirrorInit {
    MirrorInit() {
        for (int i = -2; i < kWidth + 2; ++i) g_mirrorCol[i + 2] = Mirror(i, kWidth);
        for (int i = -2; i < kHeight + 2; ++i) g_mirrorRow[i + 2] = Mirror(i, kHeight);
    }
};
}  // namespace

int g_mirrorCol[kWidth + 4];
int g_mirrorRow[kHeight + 4];
static MirrorInit g_mirrorInit;

// Gives each pixel a site class of ±3 or ±1. For phase 0: (even, even) gives 3, (even, odd) 1,
// (odd, even) -1 and (odd, odd) -3. Phases 1 to 3 flip the starting signs to move the pattern, and
// any phase above 3 acts as 3. Sites ±3 are the green ones in GreenPixel.
int Site(int phase, int r, int c) {
    int colSign = (phase == 0 || phase == 2) ? 1 : -1;
    int rowSign = (phase == 0 || phase == 1) ? 2 : -2;
    if (c & 1) colSign = -colSign;
    if (r & 1) rowSign = -rowSign;
    return colSign + rowSign;
}

uint8_t Level(int raw, int black, int offset, int gain) {
    int64_t v = int64_t(raw) - black;
    if (v < 0) v = 0;
    v += offset;
    // Past 2^31 the result saturates either way; bounding keeps the product in range.
    if (v > (int64_t(1) << 31)) v = int64_t(1) << 31;
    if (v < -(int64_t(1) << 31)) v = -(int64_t(1) << 31);
    int64_t w = (v * gain) >> 6;
    if (w < 0) w = 0;
    if (w > 255) w = 255;
    return kToneTable[w];
}

// The difference is taken in unsigned arithmetic so it wraps instead of overflowing, then scaled
// about the pivot: t 150, pivot 128 and factor 1.5 give 22 × 1.5 + 128 = 161 before TruncToInt.
int ContrastLuma(int t, int pivot, float factor) {
    int d = static_cast<int>(static_cast<uint32_t>(t) - static_cast<uint32_t>(pivot));
    float f = static_cast<float>(d) * factor;
    f = f + static_cast<float>(pivot);
    return TruncToInt(f);
}

// Example: r = 0 yields rows 2, 1, 0, 1, 2.
void MirrorIndices(int r, int c, int rowIdx[5], int colIdx[5]) {
    for (int k = 0; k < 5; ++k) {
        rowIdx[k] = g_mirrorRow[r + k];  // r - 2 + k, shifted by the table's 2
        colIdx[k] = g_mirrorCol[c + k];
    }
}

namespace {
// dr and dc run from -2 to 2 into the five-entry index arrays, so the same code reads interior
// pixels and mirrored border pixels.
inline int P(const uint8_t* raw, const int* ri, const int* ci, int dr, int dc) {
    return raw[ri[dr + 2] * kWidth + ci[dc + 2]];
}
inline int Gv(const int* ri, const int* ci, int dr, int dc) {
    return g_planeG[ri[dr + 2] * kWidth + ci[dc + 2]];
}
inline int Av(const int* ri, const int* ci, int dr, int dc) {
    return g_planeA[ri[dr + 2] * kWidth + ci[dc + 2]];
}

// Colour from the diagonal neighbours, following the flatter diagonal.
inline int Diagonal(const uint8_t* raw, const int* ri, const int* ci, int g0) {
    // Each diagonal's cost adds the raw step along it to how far g0 departs from the green at its
    // two ends, and a tie takes the first diagonal. The estimate is the raw mean plus g0 minus the
    // green mean.
    int d1 = std::abs(P(raw, ri, ci, -1, -1) - P(raw, ri, ci, 1, 1)) +
             std::abs(2 * g0 - Gv(ri, ci, -1, -1) - Gv(ri, ci, 1, 1));
    int d2 = std::abs(P(raw, ri, ci, -1, 1) - P(raw, ri, ci, 1, -1)) +
             std::abs(2 * g0 - Gv(ri, ci, -1, 1) - Gv(ri, ci, 1, -1));
    if (d1 <= d2)
        return (P(raw, ri, ci, -1, -1) + P(raw, ri, ci, 1, 1) - Gv(ri, ci, -1, -1) - Gv(ri, ci, 1, 1) + 2 * g0) / 2;
    return (P(raw, ri, ci, -1, 1) + P(raw, ri, ci, 1, -1) - Gv(ri, ci, -1, 1) - Gv(ri, ci, 1, -1) + 2 * g0) / 2;
}
}  // namespace

// Green sites (±3) keep their raw value. Elsewhere h and v measure change along each axis,
// including the centre's second difference. Both under 25 gives the mean of four neighbours; both
// over 200 adds a Laplacian over 12. Otherwise it interpolates across the smaller change: h >= v
// uses up and down. Worked: left and right 100, up 60, down 140, centre and the two-away pixels
// 100 give h 0 and v 160, so g = 100.
void GreenPixel(const uint8_t* raw, int phase, int r, int c, const int* ri, const int* ci) {
    int s = Site(phase, r, c);
    int cv = raw[r * kWidth + c];
    if (s == 3 || s == -3) {
        g_planeG[r * kWidth + c] = static_cast<int16_t>(cv);
        return;
    }
    int l1 = P(raw, ri, ci, 0, -1), r1 = P(raw, ri, ci, 0, 1), l2 = P(raw, ri, ci, 0, -2), r2 = P(raw, ri, ci, 0, 2);
    int u1 = P(raw, ri, ci, -1, 0), d1 = P(raw, ri, ci, 1, 0), u2 = P(raw, ri, ci, -2, 0), d2 = P(raw, ri, ci, 2, 0);
    int h = std::abs(2 * cv - l2 - r2) + 2 * std::abs(l1 - r1);
    int v = std::abs(2 * cv - u2 - d2) + 2 * std::abs(u1 - d1);
    int avg = (l1 + r1 + u1 + d1) / 4;
    int g;
    if (h < 25 && v < 25)
        g = avg;
    else if (h > 200 && v > 200)
        g = avg + (4 * cv - u2 - l2 - r2 - d2) / 12;
    else if (h >= v)
        g = (u1 + d1) / 2 + (2 * cv - u2 - d2) / 4;
    else
        g = (l1 + r1) / 2 + (2 * cv - l2 - r2) / 4;
    g_planeG[r * kWidth + c] = static_cast<int16_t>(g);
}

// Needs g_planeG filled at every neighbour, which is why green runs over the whole frame first. On
// green sites A and C come from the horizontal and vertical pairs, with 3 taking A horizontally
// and -3 vertically. On site 1 A is raw and C comes from Diagonal; on -1 it is the reverse.
void ColourPixel(const uint8_t* raw, int phase, int r, int c, const int* ri, const int* ci) {
    int s = Site(phase, r, c);
    int i = r * kWidth + c;
    int p0 = raw[i];
    int g0 = g_planeG[i];
    int a, cc;
    if (s == 3 || s == -3) {
        int horiz = (P(raw, ri, ci, 0, -1) + P(raw, ri, ci, 0, 1) + 2 * g0 - Gv(ri, ci, 0, -1) - Gv(ri, ci, 0, 1)) / 2;
        int vert = (P(raw, ri, ci, -1, 0) + P(raw, ri, ci, 1, 0) + 2 * g0 - Gv(ri, ci, -1, 0) - Gv(ri, ci, 1, 0)) / 2;
        a = s == 3 ? horiz : vert;
        cc = s == 3 ? vert : horiz;
    } else if (s == 1) {
        a = p0;
        cc = Diagonal(raw, ri, ci, g0);
    } else {
        cc = p0;
        a = Diagonal(raw, ri, ci, g0);
    }
    g_planeA[i] = static_cast<int16_t>(a);
    g_planeC[i] = static_cast<int16_t>(cc);
}

// Reads luma only from g_planeA, so writing raw in place does not feed back into neighbours.
// Activity is a quarter of the summed 3x3 vertical and horizontal gradients: above 20 uses
// strength, 10 to 20 uses 1, and below 10 leaves the pixel. Worked: luma 100, neighbours summing
// 720 and k 4 give 100 + (80 × 4 >> 5) = 110, clamped to 0..255.
void SharpenPixel(uint8_t* raw, int strength, int r, int c, const int* ri, const int* ci) {
    int luma = g_planeA[r * kWidth + c];
    int above = Av(ri, ci, -1, -1) + Av(ri, ci, -1, 0) + Av(ri, ci, -1, 1);
    int below = Av(ri, ci, 1, -1) + Av(ri, ci, 1, 0) + Av(ri, ci, 1, 1);
    int left = Av(ri, ci, -1, -1) + Av(ri, ci, 0, -1) + Av(ri, ci, 1, -1);
    int right = Av(ri, ci, -1, 1) + Av(ri, ci, 0, 1) + Av(ri, ci, 1, 1);
    int sum8 = above + below + Av(ri, ci, 0, -1) + Av(ri, ci, 0, 1);
    int dv = below - above;
    int dh = right - left;
    int activity = (std::abs(dv) + std::abs(dh)) / 4;
    int k = activity > 20 ? strength : activity >= 10 ? 1 : 0;
    int64_t y = luma + ((int64_t(8 * luma - sum8) * k) >> 5);
    raw[r * kWidth + c] = static_cast<uint8_t>(y < 0 ? 0 : y > 255 ? 255 : y);
}

void ConvertScalar(const Args& a, uint8_t* raw, uint8_t* out) {
    // 1. Levels and tone table.
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            int slot = SiteSlot(Site(a.phase, r, c));
            uint8_t& p = raw[r * kWidth + c];
            p = Level(p, a.black, a.offset[slot], a.gain[slot]);
        }

    // Shared by both walkers and the pixel functions; each walker refills them before every pixel.
    int ri[5], ci[5];
    auto interior = [&](auto&& fn) {
        for (int r = 2; r < kHeight - 2; ++r)
            for (int c = 2; c < kWidth - 2; ++c) {
                for (int k = 0; k < 5; ++k) {
                    ri[k] = r - 2 + k;
                    ci[k] = c - 2 + k;
                }
                fn(r, c);
            }
    };
    auto border = [&](auto&& fn) {
        // Border pixels from ForBorder get reflected neighbour indices from the mirror tables.
        ForBorder([&](int r, int c) {
            MirrorIndices(r, c, ri, ci);
            fn(r, c);
        });
    };

    // 2. Green.
    auto green = [&](int r, int c) { GreenPixel(raw, a.phase, r, c, ri, ci); };
    interior(green);
    border(green);

    // 3. Colours A and C from colour differences.
    auto colour = [&](int r, int c) { ColourPixel(raw, a.phase, r, c, ri, ci); };
    interior(colour);
    border(colour);

    // 4. Matrix and luma contrast.
    for (int i = 0; i < kPixels; ++i) {
        int pa = g_planeA[i], pg = g_planeG[i], pc = g_planeC[i];
        int t = MatrixRow(pa, pg, pc, a.m[0], a.m[1], a.m[2]);
        g_planeA[i] = static_cast<int16_t>(ContrastLuma(t, a.pivot, a.contrast));
        g_planeG[i] = static_cast<int16_t>(MatrixRow(pa, pg, pc, a.m[3], a.m[4], a.m[5]));
        g_planeC[i] = static_cast<int16_t>(MatrixRow(pa, pg, pc, a.m[6], a.m[7], a.m[8]));
    }

    // 5. Adaptive sharpening into the raw frame.
    auto sharpen = [&](int r, int c) { SharpenPixel(raw, a.strength, r, c, ri, ci); };
    interior(sharpen);
    border(sharpen);

    // 6. 2x2 smoothing of the colour differences.
    for (int16_t* plane : {g_planeG, g_planeC})
        for (int r = 0; r < kHeight; r += 2)
            for (int c = 0; c < kWidth; c += 2) {
                int16_t* q = plane + r * kWidth + c;
                int16_t m = static_cast<int16_t>((q[0] + q[1] + q[kWidth] + q[kWidth + 1]) >> 2);
                q[0] = q[1] = q[kWidth] = q[kWidth + 1] = m;
            }

    // 7. Bottom-up output.
    uint8_t* o = out;
    // Writes the last row first, three bytes per pixel (640 × 480 × 3 = 921600); the differences
    // are clamped to -128..127 and stored as two's-complement bytes.
    for (int r = kHeight - 1; r >= 0; --r)
        for (int c = 0; c < kWidth; ++c) {
            int i = r * kWidth + c;
            int g = g_planeG[i], cc = g_planeC[i];
            *o++ = raw[i];
            *o++ = static_cast<uint8_t>(static_cast<int8_t>(g < -128 ? -128 : g > 127 ? 127 : g));
            *o++ = static_cast<uint8_t>(static_cast<int8_t>(cc < -128 ? -128 : cc > 127 ? 127 : cc));
        }
}

namespace {
// All three extensions must be present.
bool Avx512Usable() {
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vnni");
}

// TQ_PIXMEND_SCALAR starting with '1' forces the scalar path. Otherwise the widest supported set
// wins, and TQ_SIMD_LEVEL lowers it only when it exactly names a lower path; unknown or higher
// names are ignored. names must follow Path's numeric order, since i is cast to Path.
Path DetectBest() {
    const char* forced = std::getenv("TQ_PIXMEND_SCALAR");
    if (forced && forced[0] == '1') return Path::Scalar;
    __builtin_cpu_init();
    Path best = Path::Scalar;
    if (Avx512Usable()) {
        best = Path::Avx512;
    } else if (__builtin_cpu_supports("avx2")) {
        best = Path::Avx2;
    } else if (__builtin_cpu_supports("sse2")) {
        best = Path::Sse2;
    }
    // The level setting the decoder reads as well caps the choice.
    if (const char* level = std::getenv("TQ_SIMD_LEVEL")) {
        const char* const names[] = {"scalar", "sse2", "avx2", "avx512"};
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(level, names[i]) == 0 && i < static_cast<int>(best)) best = static_cast<Path>(i);
    }
    return best;
}
bool Supported(Path p) {
    __builtin_cpu_init();
    switch (p) {
        case Path::Scalar: return true;
        case Path::Sse2: return __builtin_cpu_supports("sse2");
        case Path::Avx2: return __builtin_cpu_supports("avx2");
        case Path::Avx512: return Avx512Usable();
    }
    return false;
}
// Chosen once at static initialisation; g_best keeps that choice while SetPath moves g_path.
Path g_path = DetectBest();
Path g_best = g_path;
}  // namespace

Path BestPath() { return g_best; }
Path CurrentPath() { return g_path; }
// An unsupported path is refused and the current one kept.
bool SetPath(Path p) {
    if (!Supported(p)) return false;
    g_path = p;
    return true;
}

// Any value outside the four cases falls through to the scalar path.
void Convert(Path p, const Args& a, uint8_t* raw, uint8_t* out) {
    switch (p) {
        case Path::Avx512: ConvertAvx512(a, raw, out); return;
        case Path::Avx2: ConvertAvx2(a, raw, out); return;
        case Path::Sse2: ConvertSse2(a, raw, out); return;
        case Path::Scalar: break;
    }
    ConvertScalar(a, raw, out);
}

}  // namespace pixmend

// A null raw or out returns without writing anything. Offsets and gains are grouped in site order
// 1, 3, -1, -3, and the current path is read on every call.
extern "C" PIXMEND_API void RawToRGB(int offset1, int offset3, int offsetM1, int offsetM3, int gain1, int gain3,
                                     int gainM1, int gainM3, int phase, int black, float contrast, int pivot,
                                     int strength, int m11, int m12, int m13, int m21, int m22, int m23, int m31,
                                     int m32, int m33, unsigned char* raw, unsigned char* out) {
    if (!raw || !out) return;
    pixmend::Args a{{offset1, offset3, offsetM1, offsetM3},
                    {gain1, gain3, gainM1, gainM3},
                    phase,
                    black,
                    contrast,
                    pivot,
                    strength,
                    {m11, m12, m13, m21, m22, m23, m31, m32, m33}};
    pixmend::Convert(pixmend::CurrentPath(), a, raw, out);
}
