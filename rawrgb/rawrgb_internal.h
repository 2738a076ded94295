// Internals of RawToRGB shared by the reference path, the accelerated twins
// and the tests.
#pragma once

#include <cstdint>

#include "rawrgb/pixmend.h"

namespace pixmend {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr int kPixels = kWidth * kHeight;
inline constexpr int kOutBytes = kPixels * 3;

// The 24 arguments, offsets and gains indexed by SiteSlot().
struct Args {
    int offset[4];
    int gain[4];
    int phase;
    int black;
    float contrast;
    int pivot;
    int strength;
    int m[9];
};

extern const uint8_t kToneTable[256];

// Site number (3, 1, -1, -3) of pixel (r, c) for a phase.
int Site(int phase, int r, int c);
// Slot of a site in Args::offset/gain: 1 -> 0, 3 -> 1, -1 -> 2, -3 -> 3.
inline int SiteSlot(int site) { return site == 1 ? 0 : site == 3 ? 1 : site == -1 ? 2 : 3; }

// Stage 1 for one sample: black level, offset, gain, clamp, tone table.
uint8_t Level(int raw, int black, int offset, int gain);

// Float-to-int truncation with the processor's answer for NaN and values out
// of range (0x80000000), so the reference and the twins agree on every input.
inline int TruncToInt(float f) {
    return (f >= -2147483648.0f && f < 2147483648.0f) ? static_cast<int>(f) : INT32_MIN;
}
// Stage 4 luma: (t - pivot) * factor + pivot, evaluated like C does an int
// times a float (single precision, no fused multiply-add).
int ContrastLuma(int t, int pivot, float factor);
// Stage 4 matrix row: (a*m0 + g*m1 + c*m2) / 2048 with 32-bit wrap-around.
inline int MatrixRow(int a, int g, int c, int m0, int m1, int m2) {
    int64_t s = int64_t(a) * m0 + int64_t(g) * m1 + int64_t(c) * m2;
    return static_cast<int32_t>(static_cast<uint32_t>(s)) / 2048;
}

// Mirror index tables: entry i + 2 holds the picture index for i = -2..N+1.
extern int g_mirrorCol[kWidth + 4];
extern int g_mirrorRow[kHeight + 4];

// Static work planes (A: colour A then luma; G: green then first colour
// difference; C: colour C then second colour difference).
extern int16_t g_planeA[kPixels];
extern int16_t g_planeG[kPixels];
extern int16_t g_planeC[kPixels];

// Per-pixel rules, used for the border frame by every path.
void GreenPixel(const uint8_t* raw, int phase, int r, int c, const int* rowIdx, const int* colIdx);
void ColourPixel(const uint8_t* raw, int phase, int r, int c, const int* rowIdx, const int* colIdx);
void SharpenPixel(uint8_t* raw, int strength, int r, int c, const int* rowIdx, const int* colIdx);
// Calls fn(r, c) for every pixel of the two-pixel border frame.
template <class Fn>
void ForBorder(Fn fn) {
    for (int r = 0; r < kHeight; ++r) {
        if (r < 2 || r >= kHeight - 2) {
            for (int c = 0; c < kWidth; ++c) fn(r, c);
        } else {
            fn(r, 0);
            fn(r, 1);
            fn(r, kWidth - 2);
            fn(r, kWidth - 1);
        }
    }
}
// Index arrays of 5 entries (offsets -2..2) around r, c: mirrored or direct.
void MirrorIndices(int r, int c, int rowIdx[5], int colIdx[5]);

// The whole conversion on the reference path and on the accelerated twins.
void ConvertScalar(const Args& a, uint8_t* raw, uint8_t* out);
void ConvertSse2(const Args& a, uint8_t* raw, uint8_t* out);
void ConvertAvx2(const Args& a, uint8_t* raw, uint8_t* out);
void ConvertAvx512(const Args& a, uint8_t* raw, uint8_t* out);

// Whether the fused row pipeline of the wide twins covers these arguments
// (the others take the general twin).
PIXMEND_API bool FusedCovers(const Args& a);

enum class Path { Scalar = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };
// Best path this processor runs (chosen once; TQ_PIXMEND_SCALAR=1 forces the
// reference, TQ_SIMD_LEVEL=scalar|sse2|avx2|avx512 caps it) and switches for
// tests and benchmarks.
PIXMEND_API Path BestPath();
PIXMEND_API Path CurrentPath();
PIXMEND_API bool SetPath(Path p);  // false when the processor cannot run it
PIXMEND_API void Convert(Path p, const Args& a, uint8_t* raw, uint8_t* out);

}  // namespace pixmend
