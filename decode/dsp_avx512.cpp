// AVX-512 (BW + VBMI) twins: the block reordering two blocks per step, the
// synthesis levels 32 k per step in one pass, and the colour conversion 64
// pixels per step, the BGR interleave done by byte permutes; and the fast
// entropy decoder built with BMI2 and MOVBE. Same bytes as the reference
// routines. The table's separate vertical step is the AVX2 one (the strip
// routine here does its own).
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

#include "decode/dsp.h"
#include "decode/dsp_internal.h"
#include "decode/huf_fast.h"
#include "decode/iwt.h"
#include "decode/tb140_decomp.h"

namespace {

inline __m512i Load32x16(const int16_t* p) { return _mm512_loadu_si512(p); }

// True when every low and high band value lies in -8191..8191: then every
// lifting sum of the level fits 16 bits and 16-bit lanes give exact results.
inline bool Fits16(const int16_t* l, const int16_t* h, int M) {
    __m512i acc = _mm512_setzero_si512();
    int k = 0;
    for (; k + 32 <= M; k += 32) {
        acc = _mm512_or_si512(acc, _mm512_abs_epi16(Load32x16(l + k)));
        acc = _mm512_or_si512(acc, _mm512_abs_epi16(Load32x16(h + k)));
    }
    int tail = 0;
    for (; k < M; ++k) tail |= std::abs(l[k]) | std::abs(h[k]);
    return _mm512_test_epi16_mask(acc, _mm512_set1_epi16(static_cast<short>(0xE000))) == 0 && (tail & ~0x1FFF) == 0;
}

// x[2k], x[2k+1] for k .. k+31 from one pass: even s[k] = l[k] + ((h[k-1] +
// h[k]) >> 1), odd ((s[k] + s[k+1]) >> 1) - 2 h[k], in 16-bit lanes (the
// caller checked Fits16). At k = 0, s[0] is `first`.
template <bool kBytes>
inline void Synth32(const int16_t* l, const int16_t* h, int k, int first, void* outv) {
    const __m512i L = Load32x16(l + k), H = Load32x16(h + k);
    const __m512i L1 = Load32x16(l + k + 1), H1 = Load32x16(h + k + 1);
    __m512i HP;
    if (k == 0) {
        // h[k - 1] one lane up; lane 0 is replaced below.
        const __m512i up = _mm512_set_epi16(30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                                            11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0);
        HP = _mm512_permutexvar_epi16(up, H);
    } else {
        HP = Load32x16(h + k - 1);
    }
    __m512i E = _mm512_add_epi16(L, _mm512_srai_epi16(_mm512_add_epi16(HP, H), 1));
    if (k == 0) E = _mm512_mask_mov_epi16(E, 1, _mm512_set1_epi16(static_cast<short>(first)));
    const __m512i E1 = _mm512_add_epi16(L1, _mm512_srai_epi16(_mm512_add_epi16(H, H1), 1));
    const __m512i O = _mm512_sub_epi16(_mm512_srai_epi16(_mm512_add_epi16(E, E1), 1), _mm512_add_epi16(H, H));
    const __m512i lo = _mm512_set_epi16(47, 15, 46, 14, 45, 13, 44, 12, 43, 11, 42, 10, 41, 9, 40, 8, 39, 7, 38, 6,
                                        37, 5, 36, 4, 35, 3, 34, 2, 33, 1, 32, 0);
    const __m512i hi = _mm512_set_epi16(63, 31, 62, 30, 61, 29, 60, 28, 59, 27, 58, 26, 57, 25, 56, 24, 55, 23, 54,
                                        22, 53, 21, 52, 20, 51, 19, 50, 18, 49, 17, 48, 16);
    const __m512i x0 = _mm512_permutex2var_epi16(E, lo, O);
    const __m512i x1 = _mm512_permutex2var_epi16(E, hi, O);
    if constexpr (kBytes) {
        // Saturating to -128..127, then the +128 of the sample clamp.
        const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
        uint8_t* o = static_cast<uint8_t*>(outv) + 2 * k;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_xor_si256(_mm512_cvtsepi16_epi8(x0), bias));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_xor_si256(_mm512_cvtsepi16_epi8(x1), bias));
    } else {
        int16_t* o = static_cast<int16_t*>(outv) + 2 * k;
        _mm512_storeu_si512(o, x0);
        _mm512_storeu_si512(o + 32, x1);
    }
}

// One level in 16-bit lanes, for M >= 33 (a step reads l and h up to k + 32,
// so it needs k + 32 <= M - 1) and inputs that Fits16.
template <bool kBytes, bool kRhs2>
void Level(const int16_t* l, const int16_t* h, void* outv, int N) {
    const int M = N / 2;
    const int first = tqdec::FirstEven(l, h, kRhs2);
    int k = 0;
    for (; k + 33 <= M; k += 32) Synth32<kBytes>(l, h, k, first, outv);
    // One step ending at M - 2 covers the rest (overlap recomputes equal values).
    if (k < M - 1) Synth32<kBytes>(l, h, M - 33, first, outv);
    if constexpr (kBytes) {
        uint8_t* o = static_cast<uint8_t*>(outv);
        o[N - 2] = tqdec::ClampSample(l[M - 1] + ((h[M - 2] + h[M - 1]) >> 1));
        o[N - 1] = tqdec::ClampSample(tqdec::LastSample(l, h, M, kRhs2));
    } else {
        int16_t* o = static_cast<int16_t*>(outv);
        o[N - 2] = static_cast<int16_t>(l[M - 1] + ((h[M - 2] + h[M - 1]) >> 1));
        o[N - 1] = static_cast<int16_t>(tqdec::LastSample(l, h, M, kRhs2));
    }
}

template <bool kBytes, bool kRhs2>
void Synth(const int16_t* l, const int16_t* band, void* outv, int N,
           void (*narrow)(const int16_t*, const int16_t*, void*, int)) {
    const int M = N / 2;
    if (M < 33 || !Fits16(l, band + M, M)) {
        narrow(l, band, outv, N);
        return;
    }
    Level<kBytes, kRhs2>(l, band + M, outv, N);
}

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

void fifilter_avx512(const int16_t* l, const int16_t* b, int16_t* o, int N) {
    Synth<false, false>(l, b, o, N, [](const int16_t* l, const int16_t* b, void* o, int N) {
        tqdec_dsp_avx2.fifilter(l, b, static_cast<int16_t*>(o), N);
    });
}
void fifilter_l_avx512(const int16_t* l, const int16_t* b, uint8_t* o, int N) {
    Synth<true, false>(l, b, o, N, [](const int16_t* l, const int16_t* b, void* o, int N) {
        tqdec_dsp_avx2.fifilter_l(l, b, static_cast<uint8_t*>(o), N);
    });
}
void TB140fifilter_avx512(const int16_t* l, const int16_t* b, int16_t* o, int N) {
    Synth<false, true>(l, b, o, N, [](const int16_t* l, const int16_t* b, void* o, int N) {
        tqdec_dsp_avx2.TB140fifilter(l, b, static_cast<int16_t*>(o), N);
    });
}
void TB140fifilter_l_avx512(const int16_t* l, const int16_t* b, uint8_t* o, int N) {
    Synth<true, true>(l, b, o, N, [](const int16_t* l, const int16_t* b, void* o, int N) {
        tqdec_dsp_avx2.TB140fifilter_l(l, b, static_cast<uint8_t*>(o), N);
    });
}

// The vertical step, and whether every level of the strip fits 16-bit lanes
// (the reasoning is the AVX2 twin's).
bool VstepNarrow(int16_t* r0, int16_t* r1, int R) {
    const int lowEnd = R / 8;
    __m512i accL = _mm512_setzero_si512(), accH = _mm512_setzero_si512();
    int i = 0;
    for (; i + 32 <= R; i += 32) {
        const __m512i a = Load32x16(r0 + i), b = Load32x16(r1 + i);
        const __m512i d = _mm512_sub_epi16(a, b), s = _mm512_add_epi16(a, b);
        _mm512_storeu_si512(r0 + i, d);
        _mm512_storeu_si512(r1 + i, s);
        // Magnitudes as unsigned: -32768 counts as 32768.
        const __m512i m = _mm512_max_epu16(_mm512_abs_epi16(d), _mm512_abs_epi16(s));
        if (i < lowEnd) accL = _mm512_max_epu16(accL, m);
        if (i + 32 > lowEnd) accH = _mm512_max_epu16(accH, m);
    }
    alignas(64) uint16_t ml[32], mh[32];
    _mm512_store_si512(ml, accL);
    _mm512_store_si512(mh, accH);
    int lm = 0, hm = 0;
    for (int k = 0; k < 32; ++k) {
        lm = ml[k] > lm ? ml[k] : lm;
        hm = mh[k] > hm ? mh[k] : hm;
    }
    for (; i < R; ++i) {
        const int16_t a = r0[i], b = r1[i];
        r0[i] = static_cast<int16_t>(a - b);
        r1[i] = static_cast<int16_t>(a + b);
        const int m = std::max(std::abs(r0[i]), std::abs(r1[i]));
        int& acc = i < lowEnd ? lm : hm;
        acc = std::max(acc, m);
    }
    return lm + 6 * hm <= 8191;
}

template <bool kBytes, bool kRhs2>
void StripLevel(bool narrow, const int16_t* l, const int16_t* row, void* out, int N) {
    if (narrow && N / 2 >= 33) {
        Level<kBytes, kRhs2>(l, row + N / 2, out, N);
    } else if constexpr (kBytes) {
        (kRhs2 ? TB140fifilter_l_avx512 : fifilter_l_avx512)(l, row, static_cast<uint8_t*>(out), N);
    } else {
        (kRhs2 ? TB140fifilter_avx512 : fifilter_avx512)(l, row, static_cast<int16_t*>(out), N);
    }
}

template <bool kRhs2>
void StripLevels(int16_t* strip, int R, uint8_t* out, int stride) {
    const bool narrow = VstepNarrow(strip, strip + R, R);
    // Level by level over both rows, so a level's input was written a whole
    // row's work earlier (a load over fresh smaller stores waits for them).
    alignas(64) int16_t d1[2][IWT_MAX_ROW / 4 + 32], d2[2][IWT_MAX_ROW / 2 + 32];
    const int16_t* row[2] = {strip, strip + R};
    for (int r = 0; r < 2; ++r) StripLevel<false, kRhs2>(narrow, row[r], row[r], d1[r], R / 4);
    for (int r = 0; r < 2; ++r) StripLevel<false, kRhs2>(narrow, d1[r], row[r], d2[r], R / 2);
    for (int r = 0; r < 2; ++r) StripLevel<true, kRhs2>(narrow, d2[r], row[r], out + r * stride, R);
}

void synth_strip_avx512(int16_t* strip, int R, uint8_t* out, int stride, bool rhs2) {
    if (rhs2) {
        StripLevels<true>(strip, R, out, stride);
    } else {
        StripLevels<false>(strip, R, out, stride);
    }
}

// Two blocks per step: one byte permute gathers each band's bytes of both
// blocks, so every band of each row takes one store. Dequantisation in one
// form for all bands: u = q i, plus u - clamp(u, -t, t) (the lowest band's
// knee; t is 32767 elsewhere, where it adds nothing), plus the threshold with
// the sign of i (zero in the lowest band).
void reorder_avx512(const uint8_t* blocks, int16_t* strip, int nblocks, int R) {
    const TB140_Params& p = g_tb140;
    auto s16 = [](int v) { return static_cast<short>(v); };
    // Lanes of the first half: lowest band (8), level 3 (8), level 2 (16).
    const __m512i q0 = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_setr_epi16(s16(p.q3a), s16(p.q3a), s16(p.q3a), s16(p.q3a), s16(p.q3a),
                                                 s16(p.q3a), s16(p.q3a), s16(p.q3a), s16(p.q3d), s16(p.q3d),
                                                 s16(p.q3d), s16(p.q3d), s16(p.q3d), s16(p.q3d), s16(p.q3d),
                                                 s16(p.q3d))),
        _mm256_set1_epi16(s16(p.q2d)), 1);
    const __m512i th0 = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, s16(p.th3), s16(p.th3), s16(p.th3),
                                                 s16(p.th3), s16(p.th3), s16(p.th3), s16(p.th3), s16(p.th3))),
        _mm256_set1_epi16(s16(p.th2)), 1);
    const __m512i knee = _mm512_mask_mov_epi16(_mm512_set1_epi16(32767), 0xFF, _mm512_set1_epi16(s16(p.t3a)));
    const __m512i q1 = _mm512_set1_epi16(s16(p.q1d)), th1 = _mm512_set1_epi16(s16(p.th1));
    const __m512i zero = _mm512_setzero_si512();
    // Byte order after the permute, for blocks j (bytes 0-31) and j + 1 (32-63):
    // row 0 and row 1 of the lowest band, of level 3, of level 2, then level 1.
    const __m512i order = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 31, 30, 29, 28, 27, 26, 25, 24,  //
        55, 54, 53, 52, 51, 50, 49, 48, 23, 22, 21, 20, 19, 18, 17, 16,  //
        47, 46, 45, 44, 15, 14, 13, 12, 43, 42, 41, 40, 11, 10, 9, 8,    //
        39, 38, 7, 6, 37, 36, 5, 4, 35, 34, 3, 2, 33, 32, 1, 0);
    auto dequant = [&](__m512i i, __m512i q, __m512i th, __m512i t) {
        const __m512i u = _mm512_mullo_epi16(i, q);
        const __m512i c = _mm512_min_epi16(_mm512_max_epi16(u, _mm512_sub_epi16(zero, t)), t);
        __m512i v = _mm512_add_epi16(u, _mm512_sub_epi16(u, c));
        v = _mm512_mask_add_epi16(v, _mm512_cmpgt_epi16_mask(i, zero), v, th);
        return _mm512_mask_sub_epi16(v, _mm512_cmplt_epi16_mask(i, zero), v, th);
    };
    const __m512i noKnee = _mm512_set1_epi16(32767);
    int16_t* r0 = strip;
    int16_t* r1 = strip + R;
    int a = 0, d3 = R / 8, d2 = R / 4, d1 = R / 2;
    int j = 0;
    for (; j + 2 <= nblocks; j += 2, blocks += 64) {
        const __m512i c = _mm512_permutexvar_epi8(order, _mm512_loadu_si512(blocks));
        const __m512i A = dequant(_mm512_cvtepi8_epi16(_mm512_castsi512_si256(c)), q0, th0, knee);
        const __m512i B = dequant(_mm512_cvtepi8_epi16(_mm512_extracti64x4_epi64(c, 1)), q1, th1, noKnee);
        const __m128i low = _mm512_castsi512_si128(A);
        const __m128i l3 = _mm512_extracti32x4_epi32(A, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r0 + a), low);
        _mm_storeu_si64(r1 + a, _mm_unpackhi_epi64(low, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r0 + d3), l3);
        _mm_storeu_si64(r1 + d3, _mm_unpackhi_epi64(l3, l3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r0 + d2), _mm512_extracti32x4_epi32(A, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r1 + d2), _mm512_extracti32x4_epi32(A, 3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r0 + d1), _mm512_castsi512_si256(B));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r1 + d1), _mm512_extracti64x4_epi64(B, 1));
        a += 4;
        d3 += 4;
        d2 += 8;
        d1 += 16;
    }
    if (j < nblocks) {
        // An odd last block, by the tables.
        const uint8_t* c = blocks;
        for (int i = 0; i < 2; ++i) {
            r0[a + i] = m_3a[c[i]];
            r1[a + i] = m_3a[c[2 + i]];
            r0[d3 + i] = m_3d[c[4 + i]];
            r1[d3 + i] = m_3d[c[6 + i]];
        }
        for (int i = 0; i < 4; ++i) {
            r0[d2 + i] = m_2d[c[8 + i]];
            r1[d2 + i] = m_2d[c[12 + i]];
        }
        for (int i = 0; i < 8; ++i) {
            r0[d1 + i] = m_1d[c[16 + i]];
            r1[d1 + i] = m_1d[c[24 + i]];
        }
    }
}

bool huf_decode_avx512(const uint8_t* payload, size_t payloadLen, uint8_t* buffer) {
    return tqdec::HufDecodeFast(payload, payloadLen, buffer);
}

}  // namespace

bool (*const tqdec_huf_decode_avx512)(const uint8_t*, size_t, uint8_t*) = huf_decode_avx512;
void (*const tqdec_reorder_avx512)(const uint8_t*, int16_t*, int, int) = reorder_avx512;
void (*const tqdec_synth_strip_avx512)(int16_t*, int, uint8_t*, int, bool) = synth_strip_avx512;
void (*const tqdec_fifilter_avx512)(const int16_t*, const int16_t*, int16_t*, int) = fifilter_avx512;
void (*const tqdec_fifilter_l_avx512)(const int16_t*, const int16_t*, uint8_t*, int) = fifilter_l_avx512;
void (*const tqdec_TB140fifilter_avx512)(const int16_t*, const int16_t*, int16_t*, int) = TB140fifilter_avx512;
void (*const tqdec_TB140fifilter_l_avx512)(const int16_t*, const int16_t*, uint8_t*, int) = TB140fifilter_l_avx512;
void (*const tqdec_yuv_to_rgb_avx512)(const uint8_t*, uint8_t*, int, int) = yuv_to_rgb_avx512;
