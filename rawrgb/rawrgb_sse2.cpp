// The accelerated twins built for SSE2: the fused row pipeline for the
// arguments it covers, on 8 lanes with only SSE2 operations, and the general
// twin for the rest.
#define ACCEL_NS sse2
#include "rawrgb/rawrgb_accel.inc"

#include <emmintrin.h>

#include <cstring>

namespace pixmend {
namespace sse2f {
namespace {

using VI = __m128i;
constexpr int L = 8;

inline VI Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, VI v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void StoreBytes(void* p, VI v) { Store(p, v); }
inline VI Set1(int16_t v) { return _mm_set1_epi16(v); }
inline VI Set1x32(int32_t v) { return _mm_set1_epi32(v); }
inline VI Zero() { return _mm_setzero_si128(); }
inline VI Add(VI a, VI b) { return _mm_add_epi16(a, b); }
inline VI Sub(VI a, VI b) { return _mm_sub_epi16(a, b); }
inline VI Add32(VI a, VI b) { return _mm_add_epi32(a, b); }
// Lanes never hold -32768 here.
inline VI Abs(VI a) { return _mm_max_epi16(a, _mm_sub_epi16(Zero(), a)); }
template <int n> inline VI Srli(VI a) { return _mm_srli_epi16(a, n); }
template <int n> inline VI Srai(VI a) { return _mm_srai_epi16(a, n); }
inline VI Min(VI a, VI b) { return _mm_min_epi16(a, b); }
inline VI Max(VI a, VI b) { return _mm_max_epi16(a, b); }
inline VI Mulhi(VI a, VI b) { return _mm_mulhi_epi16(a, b); }
inline VI Mullo(VI a, VI b) { return _mm_mullo_epi16(a, b); }
inline VI And(VI a, VI b) { return _mm_and_si128(a, b); }
inline VI Gt(VI a, VI b) { return _mm_cmpgt_epi16(a, b); }
inline VI Sel(VI mask, VI t, VI f) { return _mm_or_si128(_mm_and_si128(mask, t), _mm_andnot_si128(mask, f)); }
// Without a sign instruction, truncating quotients are shifts with a bias
// for negative lanes: trunc(x / 4), the magnitude unused.
inline VI Quarter(VI x, VI) { return _mm_srai_epi16(_mm_add_epi16(x, _mm_srli_epi16(_mm_srai_epi16(x, 15), 14)), 2); }
// trunc(x / 12) for |x| <= 1020: the high half of x * 5462 is x / 12 rounded
// down, and for negative x (never a whole quotient) one below the truncated
// quotient.
inline VI Twelfth(VI x, VI k5462) { return _mm_sub_epi16(_mm_mulhi_epi16(x, k5462), _mm_srai_epi16(x, 15)); }
inline VI Unpacklo16(VI a, VI b) { return _mm_unpacklo_epi16(a, b); }
inline VI Unpackhi16(VI a, VI b) { return _mm_unpackhi_epi16(a, b); }
inline VI Madd(VI a, VI b) { return _mm_madd_epi16(a, b); }
// x + the pairwise products of a and b.
inline VI Dot(VI x, VI a, VI b) { return _mm_add_epi32(x, _mm_madd_epi16(a, b)); }
inline VI Packs32(VI a, VI b) { return _mm_packs_epi32(a, b); }
inline VI Packs16(VI a, VI b) { return _mm_packs_epi16(a, b); }
// Even- and odd-column lanes back in column order, clamped to bytes.
inline VI PackusNatural(VI e, VI o) { return _mm_packus_epi16(_mm_unpacklo_epi16(e, o), _mm_unpackhi_epi16(e, o)); }
// trunc(s / 2048) by the truncating conversion: the sums stay below 2^24, so
// they and their quotients by a power of two are exact in single precision.
inline VI Trunc2048(VI s) { return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(1.0f / 2048))); }

// Stage 1 by table, a sample at a time: without byte shuffles this is the
// cheapest way to look up 256 entries.
class Levels {
public:
    Levels(const uint8_t* le, const uint8_t* lo) : le_(le), lo_(lo) {}
    __attribute__((noinline)) void Row(const uint8_t* raw, int16_t* E, int16_t* O) const {
        for (int j = 0; j < kWidth / 2; ++j) {
            E[j] = le_[raw[2 * j]];
            O[j] = lo_[raw[2 * j + 1]];
        }
    }

private:
    const uint8_t* le_;
    const uint8_t* lo_;
};

// Output bytes of a row: luma, then the two block values of the pixel's 2x2
// block (8 of each per 16 pixels in the block row). Pixels are widened to
// (luma, first, second, 0) words and two of them closed up to 6 bytes in each
// 64-bit half. The halves are stored 6 bytes apart as 8-byte stores, whose 2
// extra bytes the next store overwrites; the row's last 4 pixels are stored
// exactly, since the row after them in memory is already written.
__attribute__((noinline)) void OutputRow(const uint8_t* luma, const int8_t* yb, uint8_t* out) {
    const VI low3 = _mm_set1_epi64x(0x0000000000FFFFFFll);
    const VI high3 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
    uint8_t* at = out;
    for (int n = 0; n < kWidth; n += 16) {
        const VI y = Load(luma + n);
        const VI b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(yb + n));
        const VI c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(yb + n + 8));
        const VI b2 = _mm_unpacklo_epi8(b, b), c2 = _mm_unpacklo_epi8(c, c);
        const VI yb2[2] = {_mm_unpacklo_epi8(y, b2), _mm_unpackhi_epi8(y, b2)};
        const VI c0[2] = {_mm_unpacklo_epi8(c2, Zero()), _mm_unpackhi_epi8(c2, Zero())};
        for (int h = 0; h < 2; ++h)
            for (int w = 0; w < 2; ++w, at += 12) {
                const VI px = w ? _mm_unpackhi_epi16(yb2[h], c0[h]) : _mm_unpacklo_epi16(yb2[h], c0[h]);
                const VI six = _mm_or_si128(_mm_and_si128(px, low3), _mm_and_si128(_mm_srli_epi64(px, 8), high3));
                const VI second = _mm_unpackhi_epi64(six, six);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(at), six);
                if (at + 12 < out + kWidth * 3) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 6), second);
                } else {
                    const uint32_t head = static_cast<uint32_t>(_mm_cvtsi128_si32(second));
                    const uint16_t tail = static_cast<uint16_t>(_mm_extract_epi16(second, 2));
                    std::memcpy(at + 6, &head, 4);
                    std::memcpy(at + 10, &tail, 2);
                }
            }
    }
}

struct Output {
    explicit Output(uint8_t*) {}
    void Row(const uint8_t* luma, const int8_t* yb, uint8_t* row) { OutputRow(luma, yb, row); }
};

}  // namespace
}  // namespace sse2f
}  // namespace pixmend

#define FUSED_NS sse2f
#include "rawrgb/rawrgb_fused.inc"

namespace pixmend {
void ConvertSse2(const Args& a, uint8_t* raw, uint8_t* out) {
    if (sse2f::Fits(a))
        sse2f::Convert(a, raw, out);
    else
        sse2::Convert(a, raw, out);
}
}  // namespace pixmend
