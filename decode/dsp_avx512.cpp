// AVX-512 (BW + VBMI) colour conversion: 64 pixels per step, the BGR
// interleave done by byte permutes. Same bytes as the reference routine; the
// other routines of this level are the AVX2 ones (their work is too narrow
// per call for wider registers to pay).
#include <immintrin.h>

#include "decode/dsp.h"
#include "decode/dsp_internal.h"

namespace {

// Per chroma sample, what the reference's tables add to luma << 16, shifted
// back: (y * 65536 + k * (c - 128)) >> 16 is y + ((k * (c - 128)) >> 16).
inline void ChromaOffsets(__m256i u8, __m256i v8, __m512i* dr, __m512i* dg, __m512i* db) {
    const __m512i c128 = _mm512_set1_epi16(128);
    const __m512i u = _mm512_sub_epi16(_mm512_cvtepu8_epi16(u8), c128);
    const __m512i v = _mm512_sub_epi16(_mm512_cvtepu8_epi16(v8), c128);
    *dr = _mm512_add_epi16(v, _mm512_mulhi_epi16(v, _mm512_set1_epi16(26345)));
    *db = _mm512_add_epi16(_mm512_add_epi16(u, u), _mm512_mulhi_epi16(u, _mm512_set1_epi16(-14943)));
    const __m512i k = _mm512_set1_epi32(static_cast<int>((18735u << 16) | static_cast<uint16_t>(-22553)));
    const __m512i lo = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(u, v), k), 16);
    const __m512i hi = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(u, v), k), 16);
    *dg = _mm512_sub_epi16(_mm512_packs_epi32(lo, hi), v);
}

// Permute indices and masks that interleave 64 blue, green and red bytes
// into 192 bytes of BGR, a third at a time: blue and green from a two-source
// permute, red merged in under a mask.
struct Interleave {
    alignas(64) uint8_t bg[3][64];
    alignas(64) uint8_t r[3][64];
    uint64_t rMask[3];
};

constexpr Interleave MakeInterleave() {
    Interleave t{};
    for (int c = 0; c < 3; ++c) {
        t.rMask[c] = 0;
        for (int p = 0; p < 64; ++p) {
            const int q = 64 * c + p;
            const int pixel = q / 3, channel = q % 3;
            t.bg[c][p] = static_cast<uint8_t>(channel == 1 ? 64 + pixel : pixel);
            t.r[c][p] = static_cast<uint8_t>(pixel);
            if (channel == 2) t.rMask[c] |= uint64_t{1} << p;
        }
    }
    return t;
}

constexpr Interleave kInterleave = MakeInterleave();

inline void Row64(const uint8_t* y, uint8_t* o, __m512i dr, __m512i dg, __m512i db) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i yv = _mm512_loadu_si512(y);
    // Within each 128-bit lane, unpack lo/hi pick pixels 0-7 and 8-15 of the
    // lane's sixteen, matching the duplicated chroma of unpack lo/hi below;
    // packus restores pixel order.
    const __m512i ylo = _mm512_unpacklo_epi8(yv, zero), yhi = _mm512_unpackhi_epi8(yv, zero);
    auto chan = [&](__m512i d) {
        return _mm512_packus_epi16(_mm512_add_epi16(ylo, _mm512_unpacklo_epi16(d, d)),
                                   _mm512_add_epi16(yhi, _mm512_unpackhi_epi16(d, d)));
    };
    const __m512i B = chan(db), G = chan(dg), R = chan(dr);
    for (int c = 0; c < 3; ++c) {
        const __m512i bg = _mm512_permutex2var_epi8(B, _mm512_load_si512(kInterleave.bg[c]), G);
        const __m512i bgr =
            _mm512_mask_permutexvar_epi8(bg, kInterleave.rMask[c], _mm512_load_si512(kInterleave.r[c]), R);
        _mm512_storeu_si512(o + 64 * c, bgr);
    }
}

inline __m256i LoadChroma32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

void yuv_to_rgb_avx512(const uint8_t* src, uint8_t* dst, int W, int H) {
    tqdec::YuvFrame<64>(src, dst, W, H,
                        [](const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* o0,
                           uint8_t* o1) {
                            __m512i dr, dg, db;
                            ChromaOffsets(LoadChroma32(u), LoadChroma32(v), &dr, &dg, &db);
                            Row64(y0, o0, dr, dg, db);
                            Row64(y1, o1, dr, dg, db);
                        });
}

}  // namespace

void (*const tqdec_yuv_to_rgb_avx512)(const uint8_t*, uint8_t*, int, int) = yuv_to_rgb_avx512;
