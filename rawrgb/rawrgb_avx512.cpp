// The fused row pipeline built for 512-bit vectors with byte permutes
// (AVX-512 BW, VBMI and VNNI): 32 pixels per operation, the stage-1 table and the
// output interleave as two-register byte permutes. Arguments it does not
// cover take the AVX2 twins.
#include <immintrin.h>

#include <cstdint>

#include "rawrgb/rawrgb_internal.h"

namespace pixmend {
namespace avx512f {
namespace {

using VI = __m512i;
using Mask = __mmask32;
constexpr int L = 32;

inline VI Load(const void* p) { return _mm512_loadu_si512(p); }
inline void Store(void* p, VI v) { _mm512_storeu_si512(p, v); }
inline void StoreBytes(void* p, VI v) { Store(p, v); }
inline VI Set1(int16_t v) { return _mm512_set1_epi16(v); }
inline VI Set1x32(int32_t v) { return _mm512_set1_epi32(v); }
inline VI Zero() { return _mm512_setzero_si512(); }
inline VI Add(VI a, VI b) { return _mm512_add_epi16(a, b); }
inline VI Sub(VI a, VI b) { return _mm512_sub_epi16(a, b); }
inline VI Add32(VI a, VI b) { return _mm512_add_epi32(a, b); }
inline VI Abs(VI a) { return _mm512_abs_epi16(a); }
template <int n> inline VI Srli(VI a) { return _mm512_srli_epi16(a, n); }
template <int n> inline VI Srai(VI a) { return _mm512_srai_epi16(a, n); }
template <int n> inline VI Srai32(VI a) { return _mm512_srai_epi32(a, n); }
inline VI Min(VI a, VI b) { return _mm512_min_epi16(a, b); }
inline VI Max(VI a, VI b) { return _mm512_max_epi16(a, b); }
inline VI Mulhi(VI a, VI b) { return _mm512_mulhi_epi16(a, b); }
inline VI Mullo(VI a, VI b) { return _mm512_mullo_epi16(a, b); }
inline Mask Gt(VI a, VI b) { return _mm512_cmpgt_epi16_mask(a, b); }
inline VI Sel(Mask m, VI t, VI f) { return _mm512_mask_blend_epi16(m, f, t); }
inline VI And(Mask m, VI v) { return _mm512_maskz_mov_epi16(m, v); }
// q (not negative) with the sign of x.
inline VI ApplySign(VI q, VI x) { return _mm512_mask_sub_epi16(q, _mm512_movepi16_mask(x), Zero(), q); }
inline VI Unpacklo16(VI a, VI b) { return _mm512_unpacklo_epi16(a, b); }
inline VI Unpackhi16(VI a, VI b) { return _mm512_unpackhi_epi16(a, b); }
inline VI Madd(VI a, VI b) { return _mm512_madd_epi16(a, b); }
// x + the pairwise products of a and b, in one instruction.
inline VI Dot(VI x, VI a, VI b) { return _mm512_dpwssd_epi32(x, a, b); }
inline VI Packs32(VI a, VI b) { return _mm512_packs_epi32(a, b); }
inline VI Packs16(VI a, VI b) { return _mm512_packs_epi16(a, b); }
// Even- and odd-column lanes back in column order, clamped to bytes.
inline VI PackusNatural(VI e, VI o) {
    return _mm512_packus_epi16(_mm512_unpacklo_epi16(e, o), _mm512_unpackhi_epi16(e, o));
}
// trunc(s / 2048): negative sums are raised by 2047 before the shift.
inline VI Trunc2048(VI s) {
    return _mm512_srai_epi32(_mm512_add_epi32(s, _mm512_srli_epi32(_mm512_srai_epi32(s, 31), 21)), 11);
}

struct ByteIndices {
    alignas(64) uint8_t even[64], odd[64], out[3][64];
    constexpr ByteIndices() : even{}, odd{}, out{} {
        for (int i = 0; i < 64; ++i) {
            even[i] = static_cast<uint8_t>(2 * i);
            odd[i] = static_cast<uint8_t>(2 * i + 1);
        }
        // Output byte o of 64 pixels: luma from the first register, block
        // values (8 of one difference, then 8 of the other, per 16 pixels)
        // from the second.
        for (int q = 0; q < 3; ++q)
            for (int i = 0; i < 64; ++i) {
                int o = 64 * q + i, n = o / 3, comp = o % 3;
                out[q][i] = static_cast<uint8_t>(
                    comp == 0 ? n : 64 + 16 * (n / 16) + (n % 16) / 2 + (comp == 2 ? 8 : 0));
            }
    }
};
constexpr ByteIndices kIdx;

struct Table {
    VI t[4];
    explicit Table(const uint8_t* lut) {
        for (int k = 0; k < 4; ++k) t[k] = Load(lut + 64 * k);
    }
    VI operator()(VI x) const {
        VI lo = _mm512_permutex2var_epi8(t[0], x, t[1]);
        VI hi = _mm512_permutex2var_epi8(t[2], x, t[3]);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
    }
};

__attribute__((noinline)) void LevelsRow(const uint8_t* raw, const uint8_t* le, const uint8_t* lo, int16_t* E,
                                         int16_t* O) {
    const Table te(le), to(lo);
    const VI ie = Load(kIdx.even), io = Load(kIdx.odd);
    for (int c = 0; c < kWidth; c += 128) {
        VI a = Load(raw + c), b = Load(raw + c + 64);
        VI ev = te(_mm512_permutex2var_epi8(a, ie, b));
        VI od = to(_mm512_permutex2var_epi8(a, io, b));
        Store(E + c / 2, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(ev)));
        Store(E + c / 2 + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(ev, 1)));
        Store(O + c / 2, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(od)));
        Store(O + c / 2 + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(od, 1)));
    }
}

__attribute__((noinline)) void OutputRow(const uint8_t* luma, const int8_t* yb, uint8_t* out) {
    const VI i0 = Load(kIdx.out[0]), i1 = Load(kIdx.out[1]), i2 = Load(kIdx.out[2]);
    for (int n = 0; n < kWidth; n += 64) {
        VI a = Load(luma + n), b = Load(yb + n);
        Store(out + 3 * n, _mm512_permutex2var_epi8(a, i0, b));
        Store(out + 3 * n + 64, _mm512_permutex2var_epi8(a, i1, b));
        Store(out + 3 * n + 128, _mm512_permutex2var_epi8(a, i2, b));
    }
}

}  // namespace
}  // namespace avx512f
}  // namespace pixmend

#define FUSED_NS avx512f
#include "rawrgb/rawrgb_fused.inc"

namespace pixmend {
void ConvertAvx512(const Args& a, uint8_t* raw, uint8_t* out) {
    if (avx512f::Fits(a))
        avx512f::Convert(a, raw, out);
    else
        ConvertAvx2(a, raw, out);
}
}  // namespace pixmend
