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

// One BGR pixel by the table method of the reference converter.
static inline void YuvPixel(uint8_t* o, uint8_t y, uint8_t u, uint8_t v) {
    const uint8_t* clip = clp + 384;
    const int32_t l = tab_65536[y];
    const int32_t g = cgu_tab[u] + cgv_tab[v];
    o[0] = clip[(l + cbu_tab[u]) >> 16];
    o[1] = clip[(l - g) >> 16];
    o[2] = clip[(l + crv_tab[v]) >> 16];
}

// Block dequantisation with 128-bit steps; shared by the SSE2 and AVX2 tables
// (a block is 32 bytes, so wider registers gain nothing here).
void reorder_sse2(const uint8_t* blocks, int16_t* strip, int nblocks, int R);

}  // namespace tqdec
