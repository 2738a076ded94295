// The accelerated twins built for AVX2: the fused row pipeline for the
// arguments it covers, the general twin for the rest.
#define ACCEL_NS avx2
#include "rawrgb/rawrgb_accel.inc"

#include <immintrin.h>

namespace pixmend {
namespace avx2f {
namespace {

using VI = __m256i;
constexpr int L = 16;

inline VI Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, VI v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline void StoreBytes(void* p, VI v) { Store(p, v); }
inline VI Set1(int16_t v) { return _mm256_set1_epi16(v); }
inline VI Set1x32(int32_t v) { return _mm256_set1_epi32(v); }
inline VI Zero() { return _mm256_setzero_si256(); }
inline VI Add(VI a, VI b) { return _mm256_add_epi16(a, b); }
inline VI Sub(VI a, VI b) { return _mm256_sub_epi16(a, b); }
inline VI Add32(VI a, VI b) { return _mm256_add_epi32(a, b); }
inline VI Abs(VI a) { return _mm256_abs_epi16(a); }
template <int n> inline VI Srli(VI a) { return _mm256_srli_epi16(a, n); }
template <int n> inline VI Srai(VI a) { return _mm256_srai_epi16(a, n); }
template <int n> inline VI Srai32(VI a) { return _mm256_srai_epi32(a, n); }
inline VI Min(VI a, VI b) { return _mm256_min_epi16(a, b); }
inline VI Max(VI a, VI b) { return _mm256_max_epi16(a, b); }
inline VI Mulhi(VI a, VI b) { return _mm256_mulhi_epi16(a, b); }
inline VI Mullo(VI a, VI b) { return _mm256_mullo_epi16(a, b); }
inline VI And(VI a, VI b) { return _mm256_and_si256(a, b); }
inline VI Gt(VI a, VI b) { return _mm256_cmpgt_epi16(a, b); }
inline VI Sel(VI mask, VI t, VI f) { return _mm256_blendv_epi8(f, t, mask); }
// q (not negative) with the sign of x; q is 0 where x is 0.
inline VI ApplySign(VI q, VI x) { return _mm256_sign_epi16(q, x); }
inline VI Unpacklo16(VI a, VI b) { return _mm256_unpacklo_epi16(a, b); }
inline VI Unpackhi16(VI a, VI b) { return _mm256_unpackhi_epi16(a, b); }
inline VI Madd(VI a, VI b) { return _mm256_madd_epi16(a, b); }
// x + the pairwise products of a and b.
inline VI Dot(VI x, VI a, VI b) { return _mm256_add_epi32(x, _mm256_madd_epi16(a, b)); }
inline VI Packs32(VI a, VI b) { return _mm256_packs_epi32(a, b); }
inline VI Packs16(VI a, VI b) { return _mm256_packs_epi16(a, b); }
// Even- and odd-column lanes back in column order, clamped to bytes.
inline VI PackusNatural(VI e, VI o) {
    return _mm256_packus_epi16(_mm256_unpacklo_epi16(e, o), _mm256_unpackhi_epi16(e, o));
}
// trunc(s / 2048) for |s| < 2^24: exact in single precision.
inline VI Trunc2048(VI s) {
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(1.0f / 2048.0f)));
}

__attribute__((noinline)) void LevelsRow(const uint8_t* raw, const uint8_t* le, const uint8_t* lo, int16_t* E, int16_t* O) {
    for (int j = 0; j < kWidth / 2; ++j) {
        E[j] = le[raw[2 * j]];
        O[j] = lo[raw[2 * j + 1]];
    }
}

// Shuffle masks that interleave 16 luma bytes with the 8 + 8 block values of
// their chunk (each used by two pixels) into 48 output bytes.
struct InterleaveMasks {
    alignas(16) int8_t y[3][16], b[3][16];
    constexpr InterleaveMasks() : y{}, b{} {
        for (int q = 0; q < 3; ++q)
            for (int i = 0; i < 16; ++i) {
                int n = 16 * q + i, k = n / 3, comp = n % 3;
                y[q][i] = comp == 0 ? int8_t(k) : int8_t(-128);
                b[q][i] = comp == 0 ? int8_t(-128) : int8_t(k / 2 + (comp == 2 ? 8 : 0));
            }
    }
};
constexpr InterleaveMasks kMasks;

__attribute__((noinline)) void OutputRow(const uint8_t* luma, const int8_t* yb, uint8_t* out) {
    __m128i my[3], mb[3];
    for (int q = 0; q < 3; ++q) {
        my[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.y[q]));
        mb[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.b[q]));
    }
    for (int n = 0; n < kWidth; n += 16) {
        __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + n));
        __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yb + n));
        for (int q = 0; q < 3; ++q)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * n + 16 * q),
                             _mm_or_si128(_mm_shuffle_epi8(vy, my[q]), _mm_shuffle_epi8(vb, mb[q])));
    }
}

struct Output {
    explicit Output(uint8_t*) {}
    void Row(const uint8_t* luma, const int8_t* yb, uint8_t* row) { OutputRow(luma, yb, row); }
};

}  // namespace
}  // namespace avx2f
}  // namespace pixmend

#define FUSED_NS avx2f
#include "rawrgb/rawrgb_fused.inc"

namespace pixmend {
bool FusedCovers(const Args& a) { return avx2f::Fits(a); }

void ConvertAvx2(const Args& a, uint8_t* raw, uint8_t* out) {
    if (avx2f::Fits(a))
        avx2f::Convert(a, raw, out);
    else
        avx2::Convert(a, raw, out);
}
}  // namespace pixmend
