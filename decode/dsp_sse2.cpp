// SSE2 twins of the decoder's hot loops. Same bytes as the reference routines:
// lifting sums are formed in 32-bit lanes, so nothing saturates that the
// reference would not; row ends and tails use the reference arithmetic.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "decode/dsp.h"
#include "decode/dsp_internal.h"
#include "decode/iwt.h"

namespace {

// Copies each of the low four 16-bit values into both halves of a 32-bit lane, and the arithmetic
// shift by 16 then leaves each value sign-extended to 32 bits.
inline __m128i Sext16Lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i Load4x16(const int16_t* p) { return Sext16Lo(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
// Keeps only the low 16 bits of each 32-bit lane, sign-extended. A later _mm_packs_epi32 then
// stores those bits unsaturated, as the static_cast<int16_t> in the scalar tail does.
inline __m128i Trunc16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// True when every low and high band value lies in -8191..8191: then every
// lifting sum of the level fits 16 bits and 16-bit lanes give exact results.
inline bool Fits16(const int16_t* l, const int16_t* h, int M) {
    __m128i acc = _mm_setzero_si128();
    // max(v, -v) in 16 bits. -32768 negates to itself and stays 0x8000, so it still sets a high
    // bit and is rejected.
    const auto mag = [](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
    int k = 0;
    for (; k + 8 <= M; k += 8) {
        acc = _mm_or_si128(acc, mag(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + k))));
        acc = _mm_or_si128(acc, mag(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + k))));
    }
    int tail = 0;
    // std::abs works on the promoted int, so -32768 gives 32768, which has bit 15 set.
    for (; k < M; ++k) tail |= std::abs(l[k]) | std::abs(h[k]);
    // OR-ing the magnitudes means a bit at 13..15 is set in a lane only if some value there
    // reached 8192. Each lane must be clear of those bits, and so must the scalar tail.
    const __m128i high = _mm_and_si128(acc, _mm_set1_epi16(static_cast<short>(0xE000)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF && (tail & ~0x1FFF) == 0;
}

inline __m128i Load8x16(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x[2k .. 2k+15] in one pass, without storing the even samples first: even
// s[k] = l[k] + ((h[k-1] + h[k]) >> 1), odd ((s[k] + s[k+1]) >> 1) - 2 h[k],
// in 16-bit lanes (the caller checked Fits16). The step at k = 0 reads
// h[-1], the band's last low value, and puts `first` in that lane instead.
template <bool kBytes, bool kFirst>
inline void Step8(const int16_t* l, const int16_t* h, int k, int first, void* outv) {
    const __m128i L = Load8x16(l + k), H = Load8x16(h + k), HP = Load8x16(h + k - 1);
    const __m128i L1 = Load8x16(l + k + 1), H1 = Load8x16(h + k + 1);
    // The even samples s[k..k+7], computed with the general formula even for lane 0.
    __m128i E = _mm_add_epi16(L, _mm_srai_epi16(_mm_add_epi16(HP, H), 1));
    if constexpr (kFirst) E = _mm_insert_epi16(E, first, 0);
    // The evens shifted one place, s[k+1..k+8]. Reading l and h at k+8 is why a step needs k + 8
    // <= M - 1.
    const __m128i E1 = _mm_add_epi16(L1, _mm_srai_epi16(_mm_add_epi16(H, H1), 1));
    const __m128i O = _mm_sub_epi16(_mm_srai_epi16(_mm_add_epi16(E, E1), 1), _mm_add_epi16(H, H));
    // Interleaves even and odd lanes into output order x[2k], x[2k+1], … for 16 samples.
    const __m128i lo = _mm_unpacklo_epi16(E, O);
    const __m128i hi = _mm_unpackhi_epi16(E, O);
    if constexpr (kBytes) {
        // Saturating to -128..127, then the +128 of the sample clamp.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<uint8_t*>(outv) + 2 * k),
                         _mm_xor_si128(_mm_packs_epi16(lo, hi), _mm_set1_epi8(static_cast<char>(0x80))));
    } else {
        int16_t* o = static_cast<int16_t*>(outv) + 2 * k;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), hi);
    }
}

// One level in 16-bit lanes, for M >= 9 and inputs that Fits16.
template <bool kBytes, bool kRhs2>
void Level8(const int16_t* l, const int16_t* h, void* outv, int N) {
    // Example with N = 40, M = 20: the start step writes x[0..15] and step(8) writes x[16..31].
    // The loop then stops at k = 16, and step(11) rewrites x[22..37]. LevelInSteps writes x[38]
    // and x[39].
    tqdec::LevelInSteps<8, kBytes, kRhs2>(
        l, h, outv, N, [&](int first) { Step8<kBytes, true>(l, h, 0, first, outv); },
        [&](int k) { Step8<kBytes, false>(l, h, k, 0, outv); });
}

template <bool kBytes, bool kRhs2>
void Synth(const int16_t* l, const int16_t* band, void* outv, int N) {
    const int M = N / 2;
    const int16_t* h = band + M;
    // M >= 9 meets LevelInSteps' need of M > 8. Wider values take the 32-bit path, so no lifting
    // sum can wrap.
    if (M >= 9 && Fits16(l, h, M)) {
        Level8<kBytes, kRhs2>(l, h, outv, N);
        return;
    }
    // s[k] is the even sample x[2k] kept in 32 bits. The array holds the M evens only while M
    // stays within IWT_MAX_ROW/2 + 4.
    alignas(16) int32_t s[IWT_MAX_ROW / 2 + 4];
    // The first even uses the filter-specific formula (rhs2 selects it), so the vector loop starts
    // at k = 1 and its HP load reads h[0] at the lowest.
    s[0] = tqdec::FirstEven(l, h, kRhs2);
    int k = 1;
    for (; k + 4 <= M; k += 4) {
        const __m128i L = Load4x16(l + k);
        const __m128i H = Load4x16(h + k);
        const __m128i HP = Load4x16(h + k - 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + k), _mm_add_epi32(L, _mm_srai_epi32(_mm_add_epi32(HP, H), 1)));
    }
    for (; k < M; ++k) s[k] = l[k] + ((h[k - 1] + h[k]) >> 1);

    uint8_t* o8 = static_cast<uint8_t*>(outv);
    int16_t* o16 = static_cast<int16_t*>(outv);
    k = 0;
    // Each odd sample needs s[k+1]. Keeping k + 4 <= M - 1 keeps the E1 load within s[0..M-1].
    // Each pass writes x[2k..2k+7].
    for (; k + 4 <= M - 1; k += 4) {
        const __m128i E = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        const __m128i E1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 1));
        const __m128i H = Load4x16(h + k);
        const __m128i O = _mm_sub_epi32(_mm_srai_epi32(_mm_add_epi32(E, E1), 1), _mm_add_epi32(H, H));
        const __m128i lo = _mm_unpacklo_epi32(E, O);
        const __m128i hi = _mm_unpackhi_epi32(E, O);
        if constexpr (kBytes) {
            // Two saturating packs, 32 to 16 and then 16 to 8 bits, followed by the 0x80 flip,
            // equal ClampSample. For example, 300 becomes 127 and then 255; -1000 becomes -128 and
            // then 0.
            const __m128i w = _mm_packs_epi32(lo, hi);
            const __m128i b = _mm_xor_si128(_mm_packs_epi16(w, w), _mm_set1_epi8(static_cast<char>(0x80)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o8 + 2 * k), b);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o16 + 2 * k), _mm_packs_epi32(Trunc16(lo), Trunc16(hi)));
        }
    }
    auto put = [&](int i, int32_t v) {
        if constexpr (kBytes) {
            o8[i] = tqdec::ClampSample(v);
        } else {
            o16[i] = static_cast<int16_t>(v);
        }
    };
    // Pairs the vector loop left over, up to k = M - 2. The even x[N-2] and the filter-specific
    // last sample follow.
    for (; k + 1 < M; ++k) {
        put(2 * k, s[k]);
        put(2 * k + 1, ((s[k] + s[k + 1]) >> 1) - 2 * h[k]);
    }
    put(2 * (M - 1), s[M - 1]);
    put(N - 1, tqdec::LastSample(l, h, M, kRhs2));
}

// Four entry points pick byte or 16-bit output and the rhs2 form of the first and last samples.
void fifilter_sse2(const int16_t* l, const int16_t* b, int16_t* o, int N) { Synth<false, false>(l, b, o, N); }
void fifilter_l_sse2(const int16_t* l, const int16_t* b, uint8_t* o, int N) { Synth<true, false>(l, b, o, N); }
void TB140fifilter_sse2(const int16_t* l, const int16_t* b, int16_t* o, int N) { Synth<false, true>(l, b, o, N); }
void TB140fifilter_l_sse2(const int16_t* l, const int16_t* b, uint8_t* o, int N) { Synth<true, true>(l, b, o, N); }

// The pair becomes (r0 - b, r0 + b) in place. The vector and scalar parts both wrap modulo 2^16,
// so the split point does not change the result.
void vstep_sse2(int16_t* r0, int16_t* r1, int R) {
    int i = 0;
    for (; i + 8 <= R; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r0 + i), _mm_sub_epi16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r1 + i), _mm_add_epi16(a, b));
    }
    for (; i < R; ++i) {
        const int16_t a = r0[i], b = r1[i];
        r0[i] = static_cast<int16_t>(a - b);
        r1[i] = static_cast<int16_t>(a + b);
    }
}

// Dequantisation computed rather than looked up: q*i + th*sign(i) for the
// detail bands, the companding knee for the lowest band. Every result of the
// set-up's parameter ranges fits 16 bits, so this equals the tables.
inline __m128i Detail(__m128i i, __m128i q, __m128i th) {
    const __m128i zero = _mm_setzero_si128();
    // All-ones lanes where i > 0 add th, and where i < 0 subtract it; i = 0 stays 0. For example,
    // i = -2, q = 3, th = 1 gives -6 - 1 = -7.
    const __m128i pos = _mm_cmpgt_epi16(i, zero);
    const __m128i neg = _mm_cmpgt_epi16(zero, i);
    return _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(i, q), _mm_and_si128(pos, th)), _mm_and_si128(neg, th));
}

inline __m128i Lowest(__m128i i, __m128i q, __m128i t) {
    const __m128i u = _mm_mullo_epi16(i, q);
    // Beyond the knee t the slope doubles. With u > t the result is 2u - t, with u < -t it is 2u +
    // t, and otherwise it is u. For example, t = 10 and u = 15 give 20.
    const __m128i gt = _mm_cmpgt_epi16(u, t);
    const __m128i lt = _mm_cmpgt_epi16(_mm_sub_epi16(_mm_setzero_si128(), t), u);
    return _mm_add_epi16(u, _mm_add_epi16(_mm_and_si128(gt, _mm_sub_epi16(u, t)), _mm_and_si128(lt, _mm_add_epi16(u, t))));
}

inline void Store32(int16_t* p, __m128i v) {
    // Stores the two low 16-bit lanes as 4 unaligned bytes.
    const int x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

}  // namespace

void tqdec::reorder_sse2(const uint8_t* blocks, int16_t* strip, int nblocks, int R) {
    const TB140_Params& p = g_tb140;
    // Lanes 0..3 of det3 are replaced by the lowest-band values at the merge below, so only q3d
    // acts in det3.
    const __m128i q3 = _mm_setr_epi16(p.q3a, p.q3a, p.q3a, p.q3a, p.q3d, p.q3d, p.q3d, p.q3d);
    const __m128i th3 = _mm_set1_epi16(static_cast<short>(p.th3));
    const __m128i t3a = _mm_set1_epi16(static_cast<short>(p.t3a));
    const __m128i q3a = _mm_set1_epi16(static_cast<short>(p.q3a));
    const __m128i lowMask = _mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
    const __m128i q2 = _mm_set1_epi16(static_cast<short>(p.q2d));
    const __m128i th2 = _mm_set1_epi16(static_cast<short>(p.th2));
    const __m128i q1 = _mm_set1_epi16(static_cast<short>(p.q1d));
    const __m128i th1 = _mm_set1_epi16(static_cast<short>(p.th1));
    int16_t* r0 = strip;
    int16_t* r1 = strip + R;
    // Band starts within each row of R values: the lowest band at 0, then detail levels at R/8,
    // R/4 and R/2.
    int a = 0, d3 = R / 8, d2 = R / 4, d1 = R / 2;
    for (int j = 0; j < nblocks; ++j, blocks += 32) {
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16));
        // Duplicating each byte into a 16-bit lane and shifting right by 8 sign-extends the 8
        // signed codes.
        const __m128i i0 = _mm_srai_epi16(_mm_unpacklo_epi8(c0, c0), 8);
        const __m128i i1 = _mm_srai_epi16(_mm_unpackhi_epi8(c0, c0), 8);
        const __m128i i2 = _mm_srai_epi16(_mm_unpacklo_epi8(c1, c1), 8);
        const __m128i i3 = _mm_srai_epi16(_mm_unpackhi_epi8(c1, c1), 8);
        const __m128i low = Lowest(i0, q3a, t3a);
        const __m128i det3 = Detail(i0, q3, th3);
        const __m128i v0 = _mm_or_si128(_mm_and_si128(lowMask, low), _mm_andnot_si128(lowMask, det3));
        const __m128i v1 = Detail(i1, q2, th2);
        // Block layout per row: v0 lanes 0,1 and 2,3 go to the lowest band of r0 and r1; lanes 4,5
        // and 6,7 go to level 3. v1 gives 4 values to each row, and bytes 16..31 give 8 each. That
        // totals 16 per row and 32 per block, matching the advances below.
        Store32(r0 + a, v0);
        Store32(r1 + a, _mm_srli_si128(v0, 4));
        Store32(r0 + d3, _mm_srli_si128(v0, 8));
        Store32(r1 + d3, _mm_srli_si128(v0, 12));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r0 + d2), v1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r1 + d2), _mm_srli_si128(v1, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r0 + d1), Detail(i2, q1, th1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r1 + d1), Detail(i3, q1, th1));
        a += 2;
        d3 += 2;
        d2 += 4;
        d1 += 8;
    }
}

namespace {

// Chroma offsets of 8 samples, in the reference's fixed point:
// red (91881 v')>>16, blue (116129 u')>>16, green (-(22553 u' + 46801 v'))>>16.
// The large constants are split so each product is exact in 16-bit multiplies.
inline void ChromaOffsets(__m128i u8, __m128i v8, __m128i* dr, __m128i* dg, __m128i* db) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c128 = _mm_set1_epi16(128);
    // Only the low 8 bytes are widened: 8 chroma samples, centred to -128..127.
    const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(u8, zero), c128);
    const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(v8, zero), c128);
    *dr = _mm_add_epi16(v, _mm_mulhi_epi16(v, _mm_set1_epi16(26345)));             // 91881 = 65536 + 26345
    *db = _mm_add_epi16(_mm_add_epi16(u, u), _mm_mulhi_epi16(u, _mm_set1_epi16(-14943)));  // 116129 = 131072 - 14943
    const __m128i k = _mm_setr_epi16(-22553, 18735, -22553, 18735, -22553, 18735, -22553, 18735);
    // madd on interleaved (u, v) pairs forms -22553u + 18735v in 32 bits, before the shift.
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u, v), k), 16);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(u, v), k), 16);
    *dg = _mm_sub_epi16(_mm_packs_epi32(lo, hi), v);  // -46801 = 18735 - 65536
}

// 4 pixels of 32-bit 0x00RRGGBB closed up to 6 bytes in each 64-bit half.
inline __m128i Close6(__m128i px) {
    // Each 64-bit half holds two pixels. The second pixel's bytes 4..6 shift down to 3..5, leaving
    // BGRBGR with bytes 6 and 7 zero.
    const __m128i lo24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i hi24 = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
    return _mm_or_si128(_mm_and_si128(px, lo24), _mm_srli_epi64(_mm_and_si128(px, hi24), 8));
}

// 4 pixels of 32-bit 0x00RRGGBB into 12 bytes.
inline void Store12(uint8_t* o, __m128i px) {
    const __m128i t = Close6(px);
    const __m128i m05 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i m611 = _mm_setr_epi8(0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0);
    // Shifting by 2 bytes moves the upper half's six bytes to positions 6..11, directly after the
    // lower six.
    const __m128i r = _mm_or_si128(_mm_and_si128(t, m05), _mm_and_si128(_mm_srli_si128(t, 2), m611));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), r);
    const int x = _mm_cvtsi128_si32(_mm_srli_si128(r, 8));
    std::memcpy(o + 8, &x, 4);
}

// The same with two 8-byte stores 6 bytes apart: it also writes 2 bytes
// after the 12, which the next group's store then overwrites.
inline void Store12Over(uint8_t* o, __m128i px) {
    const __m128i t = Close6(px);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), t);
    // This store also rewrites the two zero bytes that the first store left at o[6..7].
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 6), _mm_unpackhi_epi64(t, t));
}

inline void Row16(const uint8_t* y, uint8_t* o, __m128i dr, __m128i dg, __m128i db) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i ylo = _mm_unpacklo_epi8(yv, zero), yhi = _mm_unpackhi_epi8(yv, zero);
    // Each chroma offset is duplicated for two neighbouring pixels. _mm_packus_epi16 clips the
    // luma-plus-offset sums to 0..255.
    auto chan = [&](__m128i d) {
        return _mm_packus_epi16(_mm_add_epi16(ylo, _mm_unpacklo_epi16(d, d)), _mm_add_epi16(yhi, _mm_unpackhi_epi16(d, d)));
    };
    const __m128i B = chan(db), G = chan(dg), R = chan(dr);
    // B,G pairs interleaved with R,0 give each 32-bit lane the bytes B,G,R,0.
    const __m128i bg_lo = _mm_unpacklo_epi8(B, G), bg_hi = _mm_unpackhi_epi8(B, G);
    const __m128i r_lo = _mm_unpacklo_epi8(R, zero), r_hi = _mm_unpackhi_epi8(R, zero);
    Store12Over(o, _mm_unpacklo_epi16(bg_lo, r_lo));
    Store12Over(o + 12, _mm_unpackhi_epi16(bg_lo, r_lo));
    Store12Over(o + 24, _mm_unpacklo_epi16(bg_hi, r_hi));
    // The last group stores exactly 12 bytes, so a step writes no byte past its 48.
    Store12(o + 36, _mm_unpackhi_epi16(bg_hi, r_hi));
}

inline __m128i LoadChroma8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

void yuv_to_rgb_sse2(const uint8_t* src, uint8_t* dst, int W, int H) {
    tqdec::YuvFrame<16>(src, dst, W, H,
                        [](const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* o0,
                           uint8_t* o1) {
                            __m128i dr, dg, db;
                            // Both rows of the pair share the same 8 chroma offsets, which are
                            // computed once per 16 columns.
                            ChromaOffsets(LoadChroma8(u), LoadChroma8(v), &dr, &dg, &db);
                            Row16(y0, o0, dr, dg, db);
                            Row16(y1, o1, dr, dg, db);
                        });
}

void strip_sse2(int16_t* strip, int R, uint8_t* out, int stride, bool rhs2) {
    // Hands iwt_strip this table along with the strip arguments.
    iwt_strip(tqdec_dsp_sse2, strip, R, out, stride, rhs2);
}

}  // namespace

// Positional aggregate initialisation, so the entry order must match TQDEC_DspFuncs. The entropy
// decoder huf_decode_fast is not an SSE2 routine.
const TQDEC_DspFuncs tqdec_dsp_sse2 = {
    "sse2",         huf_decode_fast,      tqdec::reorder_sse2,    vstep_sse2, fifilter_sse2, fifilter_l_sse2,
    TB140fifilter_sse2, TB140fifilter_l_sse2, strip_sse2, yuv_to_rgb_sse2,
};
