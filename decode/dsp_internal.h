// Pieces shared by the reference routines and their accelerated twins, so the
// twins' edge and tail handling is the reference arithmetic itself. Internal
// linkage on purpose: a copy compiled for AVX2 must never serve other callers.
#pragma once

#include <cstdint>

#include "decode/colour.h"
#include "decode/tb140_decomp.h"

namespace tqdec {

static inline uint8_t ClampSample(int32_t x) {
    if (x < -128) return 0;
    if (x > 127) return 255;
    return static_cast<uint8_t>(x + 128);
}

// Last sample of a synthesis level (the filters differ here and in s[0]).
static inline int32_t LastSample(const int16_t* l, const int16_t* h, int M, bool rhs2) {
    if (rhs2) return l[M - 1] - h[M - 1] + ((h[M - 2] - h[M - 1]) >> 1);
    return l[M - 1] - h[M - 1] + ((h[M - 2] - 2 * h[M - 1]) >> 2);
}

static inline int32_t FirstEven(const int16_t* l, const int16_t* h, bool rhs2) {
    return rhs2 ? l[0] + h[0] : l[0] + (h[0] >> 1);
}

// One synthesis level in steps of kLanes samples, for M > kLanes, where a
// step(k) writes x[2k .. 2k + 2 kLanes - 1] and reads l and h up to
// k + kLanes (so k + kLanes <= M - 1); start(first) is the step at k = 0 with
// `first` as the first even sample. The last step overlaps the one before
// (recomputing equal values); the last even sample and the last sample are
// written here.
template <int kLanes, bool kBytes, bool kRhs2, typename Start, typename Step>
static inline void LevelInSteps(const int16_t* l, const int16_t* h, void* outv, int N, Start start, Step step) {
    const int M = N / 2;
    start(FirstEven(l, h, kRhs2));
    int k = kLanes;
    for (; k + kLanes + 1 <= M; k += kLanes) step(k);
    if (k < M - 1) step(M - kLanes - 1);
    const int32_t even = l[M - 1] + ((h[M - 2] + h[M - 1]) >> 1);
    const int32_t last = LastSample(l, h, M, kRhs2);
    if constexpr (kBytes) {
        uint8_t* o = static_cast<uint8_t*>(outv);
        o[N - 2] = ClampSample(even);
        o[N - 1] = ClampSample(last);
    } else {
        int16_t* o = static_cast<int16_t*>(outv);
        o[N - 2] = static_cast<int16_t>(even);
        o[N - 1] = static_cast<int16_t>(last);
    }
}

// One BGR pixel by the table method of the reference converter.
static inline void YuvPixel(uint8_t* o, uint8_t y, uint8_t u, uint8_t v) {
    const uint8_t* clip = clp + 384;
    const int32_t l = tab_65536[y];
    const int32_t g = cgu_tab[u] + cgv_tab[v];
    o[0] = clip[(l + cbu_tab[u]) >> 16];
    o[1] = clip[(l - g) >> 16];
    o[2] = clip[(l + crv_tab[v]) >> 16];
}

// Walks a 4:2:0 frame (W, H even) a row pair at a time into bottom-up BGR24:
// `step(y0, y1, u, v, out0, out1)` converts kPixels pixels of both rows from
// column x, and the reference arithmetic takes the columns left over.
template <int kPixels, typename Step>
static inline void YuvFrame(const uint8_t* src, uint8_t* dst, int W, int H, Step step) {
    const uint8_t* Y = src;
    const uint8_t* U = src + W * H;
    const uint8_t* V = U + (W / 2) * (H / 2);
    const long stride = static_cast<long>(W) * 3;
    for (int y = 0; y < H; y += 2) {
        uint8_t* out0 = dst + static_cast<long>(H - 1 - y) * stride;
        uint8_t* out1 = out0 - stride;
        const uint8_t* y0 = Y + static_cast<long>(y) * W;
        const uint8_t* y1 = y0 + W;
        const uint8_t* u = U + static_cast<long>(y / 2) * (W / 2);
        const uint8_t* v = V + static_cast<long>(y / 2) * (W / 2);
        int x = 0;
        for (; x + kPixels <= W; x += kPixels) step(y0 + x, y1 + x, u + x / 2, v + x / 2, out0 + 3 * x, out1 + 3 * x);
        for (; x < W; ++x) {
            YuvPixel(out0 + 3 * x, y0[x], u[x / 2], v[x / 2]);
            YuvPixel(out1 + 3 * x, y1[x], u[x / 2], v[x / 2]);
        }
    }
}

// Block dequantisation with 128-bit steps; shared by the SSE2 and AVX2 tables
// (a block is 32 bytes, so wider registers gain nothing here).
void reorder_sse2(const uint8_t* blocks, int16_t* strip, int nblocks, int R);

}  // namespace tqdec
