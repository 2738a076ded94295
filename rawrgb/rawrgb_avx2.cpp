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
inline VI Min(VI a, VI b) { return _mm256_min_epi16(a, b); }
inline VI Max(VI a, VI b) { return _mm256_max_epi16(a, b); }
inline VI Mulhi(VI a, VI b) { return _mm256_mulhi_epi16(a, b); }
inline VI Mullo(VI a, VI b) { return _mm256_mullo_epi16(a, b); }
inline VI And(VI a, VI b) { return _mm256_and_si256(a, b); }
inline VI Gt(VI a, VI b) { return _mm256_cmpgt_epi16(a, b); }
inline VI Sel(VI mask, VI t, VI f) { return _mm256_blendv_epi8(f, t, mask); }
// q (not negative) with the sign of x; q is 0 where x is 0.
inline VI ApplySign(VI q, VI x) { return _mm256_sign_epi16(q, x); }
// trunc(x / 4) from |x|.
inline VI Quarter(VI x, VI ax) { return ApplySign(Srli<2>(ax), x); }
// trunc(x / 12) for |x| <= 1020: the high half of |x| * 5462 is |x| / 12
// truncated.
inline VI Twelfth(VI x, VI k5462) { return ApplySign(Mulhi(Abs(x), k5462), x); }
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
// trunc(s / 2048): the magnitude shifted, the sign put back.
inline VI Trunc2048(VI s) { return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(s), 11), s); }

// Stage 1 as byte shuffles: the 256-entry table is 16 slices of 16, and the
// index minus 16k selects slice k while it lies in 0..127 (a shuffle gives 0
// for indexes with the top bit set). Indexes below 128 see slices 0..h of
// their slice h, those above slices 8..h, so XOR-ing slice k with slice k - 1
// makes each chain of look-ups end at the right entry; the top bit picks the
// chain. Each 128-bit lane holds one column parity with its own table.
class Levels {
public:
    Levels(const uint8_t* le, const uint8_t* lo) {
        alignas(32) uint8_t d[32];
        for (int k = 0; k < 16; ++k) {
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * k + i, before = at - 16;
                const bool first = k == 0 || k == 8;
                d[i] = static_cast<uint8_t>(le[at] ^ (first ? 0 : le[before]));
                d[16 + i] = static_cast<uint8_t>(lo[at] ^ (first ? 0 : lo[before]));
            }
            slice_[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(d));
        }
    }

    __attribute__((noinline)) void Row(const uint8_t* raw, int16_t* E, int16_t* O) const {
        // Even columns to the low half of each lane, odd to the high, then the
        // halves gathered: even samples in lane 0, odd in lane 1.
        const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                               0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        const __m256i step = _mm256_set1_epi8(16), top = _mm256_set1_epi8(-128);
        for (int c = 0; c < kWidth; c += 32) {
            __m256i x = _mm256_shuffle_epi8(Load(raw + c), split);
            x = _mm256_permute4x64_epi64(x, 0xD8);
            // Two index chains side by side (the upper one starts at x - 128)
            // keep the dependencies short.
            __m256i i = x, u = _mm256_xor_si256(x, top);
            __m256i lo = _mm256_shuffle_epi8(slice_[0], i), hi = _mm256_shuffle_epi8(slice_[8], u);
            for (int k = 1; k < 8; k += 2) {
                i = _mm256_sub_epi8(i, step);
                u = _mm256_sub_epi8(u, step);
                __m256i l1 = _mm256_shuffle_epi8(slice_[k], i), h1 = _mm256_shuffle_epi8(slice_[8 + k], u);
                if (k + 1 < 8) {
                    i = _mm256_sub_epi8(i, step);
                    u = _mm256_sub_epi8(u, step);
                    l1 = _mm256_xor_si256(l1, _mm256_shuffle_epi8(slice_[k + 1], i));
                    h1 = _mm256_xor_si256(h1, _mm256_shuffle_epi8(slice_[9 + k], u));
                }
                lo = _mm256_xor_si256(lo, l1);
                hi = _mm256_xor_si256(hi, h1);
            }
            const __m256i v = _mm256_blendv_epi8(lo, hi, x);
            Store(E + c / 2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
            Store(O + c / 2, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        }
    }

private:
    __m256i slice_[16];
};

// Output bytes of 32 pixels are three 32-byte stores. The lanes of the first
// take pixels 0..10 from the first 16 luma and block bytes (8 of each
// difference per 16 pixels) broadcast to both lanes, those of the last pixels
// 21..31 from the second 16, and those of the middle one pixels 10..15 and
// 16..21 from the 32 bytes as they lie: each lane's byte shuffle finds its
// pixels in its own lane.
struct InterleaveMasks {
    alignas(32) int8_t y[3][32], b[3][32];
    constexpr InterleaveMasks() : y{}, b{} {
        for (int q = 0; q < 3; ++q)
            for (int i = 0; i < 32; ++i) {
                const int n = 32 * q + i, comp = n % 3;
                const int base = q == 0 ? 0 : q == 2 ? 16 : i < 16 ? 0 : 16;
                const int k = n / 3 - base;
                y[q][i] = comp == 0 ? int8_t(k) : int8_t(-128);
                b[q][i] = comp == 0 ? int8_t(-128) : int8_t(k / 2 + (comp == 2 ? 8 : 0));
            }
    }
};
constexpr InterleaveMasks kMasks;

// Stores of 32 output bytes: streamed whole where the row is 32-byte aligned,
// streamed as two halves where it is 16-byte aligned (what most allocators
// give), plain otherwise.
enum class Store32 { Plain, Stream, StreamHalves };

template <Store32 mode>
__attribute__((noinline)) void OutputRow(const uint8_t* luma, const int8_t* yb, uint8_t* out) {
    __m256i my[3], mb[3];
    for (int q = 0; q < 3; ++q) {
        my[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.y[q]));
        mb[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.b[q]));
    }
    const auto bcast = [](const void* p) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
    };
    for (int n = 0; n < kWidth; n += 32) {
        const __m256i vy[3] = {bcast(luma + n), Load(luma + n), bcast(luma + n + 16)};
        const __m256i vb[3] = {bcast(yb + n), Load(yb + n), bcast(yb + n + 16)};
        for (int q = 0; q < 3; ++q) {
            __m256i* at = reinterpret_cast<__m256i*>(out + 3 * n + 32 * q);
            const __m256i v = _mm256_or_si256(_mm256_shuffle_epi8(vy[q], my[q]), _mm256_shuffle_epi8(vb[q], mb[q]));
            if constexpr (mode == Store32::Stream) {
                _mm256_stream_si256(at, v);
            } else if constexpr (mode == Store32::StreamHalves) {
                __m128i* half = reinterpret_cast<__m128i*>(at);
                _mm_stream_si128(half, _mm256_castsi256_si128(v));
                _mm_stream_si128(half + 1, _mm256_extracti128_si256(v, 1));
            } else {
                _mm256_storeu_si256(at, v);
            }
        }
    }
}

// The output (three times the input) goes past the caches when it is
// aligned for streaming stores (16 bytes at least); rows are 1920 bytes, so
// every row is then.
class Output {
public:
    explicit Output(uint8_t* out)
        : mode_((reinterpret_cast<uintptr_t>(out) & 31) == 0   ? Store32::Stream
                : (reinterpret_cast<uintptr_t>(out) & 15) == 0 ? Store32::StreamHalves
                                                                : Store32::Plain) {}
    ~Output() {
        if (mode_ != Store32::Plain) _mm_sfence();  // streamed lines visible before the call returns
    }
    void Row(const uint8_t* luma, const int8_t* yb, uint8_t* row) {
        switch (mode_) {
            case Store32::Stream: OutputRow<Store32::Stream>(luma, yb, row); break;
            case Store32::StreamHalves: OutputRow<Store32::StreamHalves>(luma, yb, row); break;
            case Store32::Plain: OutputRow<Store32::Plain>(luma, yb, row); break;
        }
    }

private:
    Store32 mode_;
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
