// AVX2 twins: eight 32-bit lifting lanes per step and 32 pixels per colour
// step. Same bytes as the reference routines (see dsp_sse2.cpp).
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decode/dsp.h"
#include "decode/dsp_internal.h"
#include "decode/iwt.h"

namespace {

inline __m256i Load8x16(const int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i Trunc16(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }

// True when every low and high band value lies in -8191..8191: then every
// lifting sum of the level fits 16 bits and 16-bit lanes give exact results.
inline bool Fits16(const int16_t* l, const int16_t* h, int M) {
    __m256i acc = _mm256_setzero_si256();
    int k = 0;
    for (; k + 16 <= M; k += 16) {
        acc = _mm256_or_si256(acc, _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + k))));
        acc = _mm256_or_si256(acc, _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + k))));
    }
    int tail = 0;
    for (; k < M; ++k) tail |= std::abs(l[k]) | std::abs(h[k]);
    return _mm256_testz_si256(acc, _mm256_set1_epi16(static_cast<short>(0xE000))) && (tail & ~0x1FFF) == 0;
}

// The level in 16-bit lanes, sixteen k per step; only for inputs that Fits16.
template <bool kBytes, bool kRhs2>
void Synth16(const int16_t* l, const int16_t* h, void* outv, int N) {
    const int M = N / 2;
    alignas(32) int16_t s[IWT_MAX_ROW / 2 + 16];
    s[0] = static_cast<int16_t>(tqdec::FirstEven(l, h, kRhs2));
    int k = 1;
    for (; k + 16 <= M; k += 16) {
        const __m256i L = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + k));
        const __m256i H = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + k));
        const __m256i HP = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + k - 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + k), _mm256_add_epi16(L, _mm256_srai_epi16(_mm256_add_epi16(HP, H), 1)));
    }
    if (k < M && M >= 17) {
        // One step ending at M - 1 covers the rest (overlap recomputes equal values).
        k = M - 16;
        const __m256i L = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + k));
        const __m256i H = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + k));
        const __m256i HP = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + k - 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + k), _mm256_add_epi16(L, _mm256_srai_epi16(_mm256_add_epi16(HP, H), 1)));
        k = M;
    }
    for (; k < M; ++k) s[k] = static_cast<int16_t>(l[k] + ((h[k - 1] + h[k]) >> 1));

    uint8_t* o8 = static_cast<uint8_t*>(outv);
    int16_t* o16 = static_cast<int16_t*>(outv);
    k = 0;
    for (bool last = false; !last;) {
        if (k + 16 > M - 1) {
            // The rest in one overlapping step, when the row is long enough.
            if (k >= M - 1 || M - 1 < 16) break;
            k = M - 1 - 16;
            last = true;
        }
        const __m256i E = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k));
        const __m256i E1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k + 1));
        const __m256i H = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + k));
        const __m256i O = _mm256_sub_epi16(_mm256_srai_epi16(_mm256_add_epi16(E, E1), 1), _mm256_add_epi16(H, H));
        const __m256i lo = _mm256_unpacklo_epi16(E, O);  // k 0-3 | 8-11
        const __m256i hi = _mm256_unpackhi_epi16(E, O);  // k 4-7 | 12-15
        const __m256i x0 = _mm256_permute2x128_si256(lo, hi, 0x20);
        const __m256i x1 = _mm256_permute2x128_si256(lo, hi, 0x31);
        if constexpr (kBytes) {
            const __m256i b = _mm256_permute4x64_epi64(_mm256_packs_epi16(x0, x1), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o8 + 2 * k),
                                _mm256_xor_si256(b, _mm256_set1_epi8(static_cast<char>(0x80))));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o16 + 2 * k), x0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o16 + 2 * k + 16), x1);
        }
        k += 16;
    }
    if (k > M - 1) k = M - 1;
    auto put = [&](int i, int32_t v) {
        if constexpr (kBytes) {
            o8[i] = tqdec::ClampSample(v);
        } else {
            o16[i] = static_cast<int16_t>(v);
        }
    };
    for (; k + 1 < M; ++k) {
        put(2 * k, s[k]);
        put(2 * k + 1, ((s[k] + s[k + 1]) >> 1) - 2 * h[k]);
    }
    put(2 * (M - 1), s[M - 1]);
    put(N - 1, tqdec::LastSample(l, h, M, kRhs2));
}

inline __m256i Load16x16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// x[2k .. 2k+31] in one pass, without storing the even samples first: even
// s[k] = l[k] + ((h[k-1] + h[k]) >> 1), odd ((s[k] + s[k+1]) >> 1) - 2 h[k],
// in 16-bit lanes (the caller checked Fits16). The step at k = 0 reads
// h[-1], the band's last low value, and puts `first` in that lane instead.
template <bool kBytes, bool kFirst>
inline void Step16(const int16_t* l, const int16_t* h, int k, int first, void* outv) {
    const __m256i L = Load16x16(l + k), H = Load16x16(h + k), HP = Load16x16(h + k - 1);
    const __m256i L1 = Load16x16(l + k + 1), H1 = Load16x16(h + k + 1);
    __m256i E = _mm256_add_epi16(L, _mm256_srai_epi16(_mm256_add_epi16(HP, H), 1));
    if constexpr (kFirst) E = _mm256_insert_epi16(E, static_cast<short>(first), 0);
    const __m256i E1 = _mm256_add_epi16(L1, _mm256_srai_epi16(_mm256_add_epi16(H, H1), 1));
    const __m256i O = _mm256_sub_epi16(_mm256_srai_epi16(_mm256_add_epi16(E, E1), 1), _mm256_add_epi16(H, H));
    const __m256i lo = _mm256_unpacklo_epi16(E, O);  // x for k 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(E, O);  // x for k 4-7 | 12-15
    if constexpr (kBytes) {
        // The pack's lane order is already x order; saturating to -128..127,
        // then the +128 of the sample clamp.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(static_cast<uint8_t*>(outv) + 2 * k),
                            _mm256_xor_si256(_mm256_packs_epi16(lo, hi), _mm256_set1_epi8(static_cast<char>(0x80))));
    } else {
        int16_t* o = static_cast<int16_t*>(outv) + 2 * k;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
}

// One level in 16-bit lanes, for M >= 17 and inputs that Fits16.
template <bool kBytes, bool kRhs2>
void Level16(const int16_t* l, const int16_t* h, void* outv, int N) {
    tqdec::LevelInSteps<16, kBytes, kRhs2>(
        l, h, outv, N, [&](int first) { Step16<kBytes, true>(l, h, 0, first, outv); },
        [&](int k) { Step16<kBytes, false>(l, h, k, 0, outv); });
}

// A level known to fit 16-bit lanes.
template <bool kBytes, bool kRhs2>
inline void Narrow(const int16_t* l, const int16_t* h, void* outv, int N) {
    if (N / 2 >= 17) {
        Level16<kBytes, kRhs2>(l, h, outv, N);
    } else {
        Synth16<kBytes, kRhs2>(l, h, outv, N);
    }
}

template <bool kBytes, bool kRhs2>
void Synth(const int16_t* l, const int16_t* band, void* outv, int N) {
    const int M = N / 2;
    const int16_t* h = band + M;
    if (Fits16(l, h, M)) {
        Narrow<kBytes, kRhs2>(l, h, outv, N);
        return;
    }
    alignas(32) int32_t s[IWT_MAX_ROW / 2 + 8];
    s[0] = tqdec::FirstEven(l, h, kRhs2);
    int k = 1;
    for (; k + 8 <= M; k += 8) {
        const __m256i L = Load8x16(l + k);
        const __m256i H = Load8x16(h + k);
        const __m256i HP = Load8x16(h + k - 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + k),
                            _mm256_add_epi32(L, _mm256_srai_epi32(_mm256_add_epi32(HP, H), 1)));
    }
    for (; k < M; ++k) s[k] = l[k] + ((h[k - 1] + h[k]) >> 1);

    uint8_t* o8 = static_cast<uint8_t*>(outv);
    int16_t* o16 = static_cast<int16_t*>(outv);
    k = 0;
    for (; k + 8 <= M - 1; k += 8) {
        const __m256i E = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k));
        const __m256i E1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k + 1));
        const __m256i H = Load8x16(h + k);
        const __m256i O = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(E, E1), 1), _mm256_add_epi32(H, H));
        // Per 128-bit lane the unpacks and packs keep even/odd order, giving
        // x[2k .. 2k+15] in sequence.
        const __m256i lo = _mm256_unpacklo_epi32(E, O);
        const __m256i hi = _mm256_unpackhi_epi32(E, O);
        if constexpr (kBytes) {
            const __m256i w = _mm256_packs_epi32(lo, hi);
            const __m256i b = _mm256_permute4x64_epi64(_mm256_packs_epi16(w, w), 0x08);
            const __m128i r = _mm_xor_si128(_mm256_castsi256_si128(b), _mm_set1_epi8(static_cast<char>(0x80)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o8 + 2 * k), r);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o16 + 2 * k),
                                _mm256_packs_epi32(Trunc16(lo), Trunc16(hi)));
        }
    }
    auto put = [&](int i, int32_t v) {
        if constexpr (kBytes) {
            o8[i] = tqdec::ClampSample(v);
        } else {
            o16[i] = static_cast<int16_t>(v);
        }
    };
    for (; k + 1 < M; ++k) {
        put(2 * k, s[k]);
        put(2 * k + 1, ((s[k] + s[k + 1]) >> 1) - 2 * h[k]);
    }
    put(2 * (M - 1), s[M - 1]);
    put(N - 1, tqdec::LastSample(l, h, M, kRhs2));
}

void fifilter_avx2(const int16_t* l, const int16_t* b, int16_t* o, int N) { Synth<false, false>(l, b, o, N); }
void fifilter_l_avx2(const int16_t* l, const int16_t* b, uint8_t* o, int N) { Synth<true, false>(l, b, o, N); }
void TB140fifilter_avx2(const int16_t* l, const int16_t* b, int16_t* o, int N) { Synth<false, true>(l, b, o, N); }
void TB140fifilter_l_avx2(const int16_t* l, const int16_t* b, uint8_t* o, int N) { Synth<true, true>(l, b, o, N); }

void vstep_avx2(int16_t* r0, int16_t* r1, int R) {
    int i = 0;
    for (; i + 16 <= R; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r0 + i), _mm256_sub_epi16(a, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r1 + i), _mm256_add_epi16(a, b));
    }
    for (; i < R; ++i) {
        const int16_t a = r0[i], b = r1[i];
        r0[i] = static_cast<int16_t>(a - b);
        r1[i] = static_cast<int16_t>(a + b);
    }
}

// The vertical step that also tells whether the whole strip may skip the
// per-level Fits16 check. With the lowest band within Lm and the detail bands
// within Hm, a level's outputs stay within its low input plus 3 Hm, so the
// levels' low inputs stay within Lm + 6 Hm: when that is at most 8191, every
// level fits 16-bit lanes.
bool VstepNarrow(int16_t* r0, int16_t* r1, int R) {
    const int lowEnd = R / 8;
    __m256i accL = _mm256_setzero_si256(), accH = _mm256_setzero_si256();
    // Magnitudes of the step's 16 outputs from i, as unsigned: -32768 counts as 32768.
    auto step = [&](int i) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
        const __m256i d = _mm256_sub_epi16(a, b), s = _mm256_add_epi16(a, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r0 + i), d);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r1 + i), s);
        return _mm256_max_epu16(_mm256_abs_epi16(d), _mm256_abs_epi16(s));
    };
    // The lowest band's steps, one that straddles its end (counted in both),
    // then the detail bands', without a test per step.
    int i = 0;
    for (; i + 16 <= lowEnd; i += 16) accL = _mm256_max_epu16(accL, step(i));
    if (i < lowEnd && i + 16 <= R) {
        const __m256i m = step(i);
        accL = _mm256_max_epu16(accL, m);
        accH = _mm256_max_epu16(accH, m);
        i += 16;
    }
    for (; i + 16 <= R; i += 16) accH = _mm256_max_epu16(accH, step(i));
    alignas(32) uint16_t ml[16], mh[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ml), accL);
    _mm256_store_si256(reinterpret_cast<__m256i*>(mh), accH);
    int lm = 0, hm = 0;
    for (int k = 0; k < 16; ++k) {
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

template <bool kRhs2>
void StripLevels(int16_t* strip, int R, uint8_t* out, int stride) {
    const bool narrow = VstepNarrow(strip, strip + R, R);
    // Level by level over both rows, so a level's input was written a whole
    // row's work earlier (a load over fresh smaller stores waits for them).
    alignas(32) int16_t d1[2][IWT_MAX_ROW / 4 + 16], d2[2][IWT_MAX_ROW / 2 + 16];
    const int16_t* row[2] = {strip, strip + R};
    if (narrow) {
        for (int r = 0; r < 2; ++r) Narrow<false, kRhs2>(row[r], row[r] + R / 8, d1[r], R / 4);
        for (int r = 0; r < 2; ++r) Narrow<false, kRhs2>(d1[r], row[r] + R / 4, d2[r], R / 2);
        for (int r = 0; r < 2; ++r) Narrow<true, kRhs2>(d2[r], row[r] + R / 2, out + r * stride, R);
    } else {
        for (int r = 0; r < 2; ++r) Synth<false, kRhs2>(row[r], row[r], d1[r], R / 4);
        for (int r = 0; r < 2; ++r) Synth<false, kRhs2>(d1[r], row[r], d2[r], R / 2);
        for (int r = 0; r < 2; ++r) Synth<true, kRhs2>(d2[r], row[r], out + r * stride, R);
    }
}

void strip_avx2(int16_t* strip, int R, uint8_t* out, int stride, bool rhs2) {
    if (rhs2) {
        StripLevels<true>(strip, R, out, stride);
    } else {
        StripLevels<false>(strip, R, out, stride);
    }
}

inline void Store32(int16_t* p, int v) { std::memcpy(p, &v, 4); }

// Four blocks per step, then two, then one, so that each band's values of
// the blocks leave in few stores per row. Dequantisation as arithmetic: u = q i, plus u - clamp(u,
// -t, t) in the lowest band (its knee; the bounds are the full range
// elsewhere, where it adds nothing), plus the threshold with the sign of i
// (zero in the lowest band).
void reorder_avx2(const uint8_t* blocks, int16_t* strip, int nblocks, int R) {
    const TB140_Params& p = g_tb140;
    auto s16 = [](int v) { return static_cast<short>(v); };
    // Lanes of a block's first 16 bytes: lowest band (4), level 3 (4), level 2 (8).
    const __m256i qA = _mm256_setr_epi16(s16(p.q3a), s16(p.q3a), s16(p.q3a), s16(p.q3a), s16(p.q3d), s16(p.q3d),
                                         s16(p.q3d), s16(p.q3d), s16(p.q2d), s16(p.q2d), s16(p.q2d), s16(p.q2d),
                                         s16(p.q2d), s16(p.q2d), s16(p.q2d), s16(p.q2d));
    const __m256i thA = _mm256_setr_epi16(0, 0, 0, 0, s16(p.th3), s16(p.th3), s16(p.th3), s16(p.th3), s16(p.th2),
                                          s16(p.th2), s16(p.th2), s16(p.th2), s16(p.th2), s16(p.th2), s16(p.th2),
                                          s16(p.th2));
    const __m256i hiA = _mm256_setr_epi16(s16(p.t3a), s16(p.t3a), s16(p.t3a), s16(p.t3a), 32767, 32767, 32767, 32767,
                                          32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767);
    const __m256i loA = _mm256_setr_epi16(s16(-p.t3a), s16(-p.t3a), s16(-p.t3a), s16(-p.t3a), -32768, -32768, -32768,
                                          -32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768);
    const __m256i q1 = _mm256_set1_epi16(s16(p.q1d));
    const __m256i th1 = _mm256_set1_epi16(s16(p.th1));
    auto bandB = [&](__m128i c) {
        const __m256i i = _mm256_cvtepi8_epi16(c);
        return _mm256_add_epi16(_mm256_mullo_epi16(i, q1), _mm256_sign_epi16(th1, i));
    };
    // The first 16 bytes without the knee: the lowest band's threshold is
    // zero, so the knee can come after, per block or once several blocks'
    // lowest bands share a register.
    auto bandsNoKnee = [&](__m128i c) {
        const __m256i i = _mm256_cvtepi8_epi16(c);
        return _mm256_add_epi16(_mm256_mullo_epi16(i, qA), _mm256_sign_epi16(thA, i));
    };
    auto knee = [](__m256i u, __m256i lo, __m256i hi) {
        return _mm256_add_epi16(u, _mm256_sub_epi16(u, _mm256_min_epi16(_mm256_max_epi16(u, lo), hi)));
    };
    auto bandsA = [&](__m128i c) { return knee(bandsNoKnee(c), loA, hiA); };
    const __m256i hiLow = _mm256_set1_epi16(s16(p.t3a)), loLow = _mm256_set1_epi16(s16(-p.t3a));
    int16_t* r0 = strip;
    int16_t* r1 = strip + R;
    int a = 0, d3 = R / 8, d2 = R / 4, d1 = R / 2;
    int j = 0;
    auto load16 = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto store16 = [](int16_t* p, __m256i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    };
    auto store32 = [](int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); };
    // Four blocks per step: every band's values of the four leave in one
    // store per row (two for the finest band), fewer stores and shuffles a
    // block than with two.
    for (; j + 4 <= nblocks; j += 4, blocks += 128) {
        const __m256i A0 = bandsNoKnee(load16(blocks)), A1 = bandsNoKnee(load16(blocks + 32));
        const __m256i A2 = bandsNoKnee(load16(blocks + 64)), A3 = bandsNoKnee(load16(blocks + 96));
        // Lane 0, 32-bit pieces per block: lowest band row 0, row 1, level 3 row 0, row 1.
        const __m256i t0 = _mm256_unpacklo_epi32(A0, A1), t1 = _mm256_unpackhi_epi32(A0, A1);
        const __m256i t2 = _mm256_unpacklo_epi32(A2, A3), t3 = _mm256_unpackhi_epi32(A2, A3);
        store16(r0 + a, knee(_mm256_unpacklo_epi64(t0, t2), loLow, hiLow));
        store16(r1 + a, knee(_mm256_unpackhi_epi64(t0, t2), loLow, hiLow));
        store16(r0 + d3, _mm256_unpacklo_epi64(t1, t3));
        store16(r1 + d3, _mm256_unpackhi_epi64(t1, t3));
        // Lane 1, 64-bit pieces per block: level 2 row 0, row 1.
        store32(r0 + d2, _mm256_permute2x128_si256(_mm256_unpacklo_epi64(A0, A1), _mm256_unpacklo_epi64(A2, A3), 0x31));
        store32(r1 + d2, _mm256_permute2x128_si256(_mm256_unpackhi_epi64(A0, A1), _mm256_unpackhi_epi64(A2, A3), 0x31));
        const __m256i B0 = bandB(load16(blocks + 16)), B1 = bandB(load16(blocks + 48));
        const __m256i B2 = bandB(load16(blocks + 80)), B3 = bandB(load16(blocks + 112));
        store32(r0 + d1, _mm256_permute2x128_si256(B0, B1, 0x20));
        store32(r0 + d1 + 16, _mm256_permute2x128_si256(B2, B3, 0x20));
        store32(r1 + d1, _mm256_permute2x128_si256(B0, B1, 0x31));
        store32(r1 + d1 + 16, _mm256_permute2x128_si256(B2, B3, 0x31));
        a += 8;
        d3 += 8;
        d2 += 16;
        d1 += 32;
    }
    for (; j + 2 <= nblocks; j += 2, blocks += 64) {
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks + 32));
        // Per block, 32-bit pieces of lane 0: lowest band row 0, row 1, level
        // 3 row 0, row 1; 64-bit pieces of lane 1: level 2 row 0, row 1.
        const __m256i A0 = bandsA(_mm256_castsi256_si128(c0)), A1 = bandsA(_mm256_castsi256_si128(c1));
        const __m256i B0 = bandB(_mm256_extracti128_si256(c0, 1)), B1 = bandB(_mm256_extracti128_si256(c1, 1));
        const __m128i low = _mm256_castsi256_si128(_mm256_unpacklo_epi32(A0, A1));
        const __m128i l3 = _mm256_castsi256_si128(_mm256_unpackhi_epi32(A0, A1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r0 + a), low);
        _mm_storeu_si64(r1 + a, _mm_unpackhi_epi64(low, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r0 + d3), l3);
        _mm_storeu_si64(r1 + d3, _mm_unpackhi_epi64(l3, l3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r0 + d2), _mm256_extracti128_si256(_mm256_unpacklo_epi64(A0, A1), 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r1 + d2), _mm256_extracti128_si256(_mm256_unpackhi_epi64(A0, A1), 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r0 + d1), _mm256_permute2x128_si256(B0, B1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r1 + d1), _mm256_permute2x128_si256(B0, B1, 0x31));
        a += 4;
        d3 += 4;
        d2 += 8;
        d1 += 16;
    }
    if (j < nblocks) {
        // An odd last block.
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks));
        const __m256i va = bandsA(_mm256_castsi256_si128(c));
        const __m256i vb = bandB(_mm256_extracti128_si256(c, 1));
        const __m128i va0 = _mm256_castsi256_si128(va);
        const __m128i va1 = _mm256_extracti128_si256(va, 1);
        Store32(r0 + a, _mm_cvtsi128_si32(va0));
        Store32(r1 + a, _mm_extract_epi32(va0, 1));
        Store32(r0 + d3, _mm_extract_epi32(va0, 2));
        Store32(r1 + d3, _mm_extract_epi32(va0, 3));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r0 + d2), va1);
        _mm_storeu_si64(r1 + d2, _mm_unpackhi_epi64(va1, va1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r0 + d1), _mm256_castsi256_si128(vb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r1 + d1), _mm256_extracti128_si256(vb, 1));
    }
}

// Chroma offsets of 16 samples (see the SSE2 twin for the constant splits).
inline void ChromaOffsets(__m128i u8, __m128i v8, __m256i* dr, __m256i* dg, __m256i* db) {
    const __m256i c128 = _mm256_set1_epi16(128);
    const __m256i u = _mm256_sub_epi16(_mm256_cvtepu8_epi16(u8), c128);
    const __m256i v = _mm256_sub_epi16(_mm256_cvtepu8_epi16(v8), c128);
    *dr = _mm256_add_epi16(v, _mm256_mulhi_epi16(v, _mm256_set1_epi16(26345)));
    *db = _mm256_add_epi16(_mm256_add_epi16(u, u), _mm256_mulhi_epi16(u, _mm256_set1_epi16(-14943)));
    const __m256i k = _mm256_set1_epi32(static_cast<int>((18735u << 16) | static_cast<uint16_t>(-22553)));
    const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), k), 16);
    const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), k), 16);
    *dg = _mm256_sub_epi16(_mm256_packs_epi32(lo, hi), v);
}

// Interleaving 16 blue, green and red bytes of a lane into 48 bytes of BGR.
// A channel's bytes come from a pack of its even pixels (bytes 0-7) and odd
// pixels (bytes 8-15). Pixel i of channel c goes to byte 3i + c, and 3 is
// invertible mod 16, so one byte shuffle per channel puts every byte at its
// final place within the 16-byte piece (3i + c) mod 16; each output piece is
// then a blend of the three shuffled channels. Lane 1 (pixels 16-31) gives
// pieces 3-5, which take the channels at the same places as pieces 0-2.
struct BgrTables {
    alignas(32) int8_t rotate[3][32];  // per channel
    alignas(32) int8_t green[3][32];   // per piece: 0x80 where green lies
    alignas(32) int8_t red[3][32];     // per piece: 0x80 where red lies
};

constexpr BgrTables MakeBgrTables() {
    BgrTables t{};
    for (int j = 0; j < 32; ++j) {
        const int p = j % 16;
        for (int c = 0; c < 3; ++c) {
            const int pixel = (p - c + 16) * 11 % 16;  // 11 = 1/3 mod 16
            t.rotate[c][j] = static_cast<int8_t>(pixel % 2 == 0 ? pixel / 2 : 8 + pixel / 2);
            const int channel = (16 * c + p) % 3;  // of piece c at byte p
            t.green[c][j] = static_cast<int8_t>(channel == 1 ? -128 : 0);
            t.red[c][j] = static_cast<int8_t>(channel == 2 ? -128 : 0);
        }
    }
    return t;
}

constexpr BgrTables kBgr = MakeBgrTables();

inline __m256i Mask(const int8_t* m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m)); }

inline void StoreBgr96(uint8_t* o, __m256i B, __m256i G, __m256i R) {
    const __m256i b = _mm256_shuffle_epi8(B, Mask(kBgr.rotate[0]));
    const __m256i g = _mm256_shuffle_epi8(G, Mask(kBgr.rotate[1]));
    const __m256i r = _mm256_shuffle_epi8(R, Mask(kBgr.rotate[2]));
    auto piece = [&](int k) {
        return _mm256_blendv_epi8(_mm256_blendv_epi8(b, g, Mask(kBgr.green[k])), r, Mask(kBgr.red[k]));
    };
    const __m256i x0 = piece(0), x1 = piece(1), x2 = piece(2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(x0, x1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_blend_epi32(x2, x0, 0xF0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm256_permute2x128_si256(x1, x2, 0x31));
}

inline void Row32(const uint8_t* y, uint8_t* o, __m256i dr, __m256i dg, __m256i db) {
    const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    // Even and odd pixels as 16-bit lanes: both take the chroma of their
    // pair as it is, with no unpacking of either.
    const __m256i even = _mm256_and_si256(yv, _mm256_set1_epi16(0xFF)), odd = _mm256_srli_epi16(yv, 8);
    auto chan = [&](__m256i d) { return _mm256_packus_epi16(_mm256_add_epi16(even, d), _mm256_add_epi16(odd, d)); };
    StoreBgr96(o, chan(db), chan(dg), chan(dr));
}

inline __m128i LoadChroma16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

void yuv_to_rgb_avx2(const uint8_t* src, uint8_t* dst, int W, int H) {
    tqdec::YuvFrame<32>(src, dst, W, H,
                        [](const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* o0,
                           uint8_t* o1) {
                            __m256i dr, dg, db;
                            ChromaOffsets(LoadChroma16(u), LoadChroma16(v), &dr, &dg, &db);
                            Row32(y0, o0, dr, dg, db);
                            Row32(y1, o1, dr, dg, db);
                        });
}

}  // namespace

const TQDEC_DspFuncs tqdec_dsp_avx2 = {
    "avx2",         huf_decode_fast,      reorder_avx2, vstep_avx2, fifilter_avx2, fifilter_l_avx2,
    TB140fifilter_avx2, TB140fifilter_l_avx2, strip_avx2, yuv_to_rgb_avx2,
};
