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
inline VI Min(VI a, VI b) { return _mm512_min_epi16(a, b); }
inline VI Max(VI a, VI b) { return _mm512_max_epi16(a, b); }
inline VI Mulhi(VI a, VI b) { return _mm512_mulhi_epi16(a, b); }
inline VI Mullo(VI a, VI b) { return _mm512_mullo_epi16(a, b); }
inline Mask Gt(VI a, VI b) { return _mm512_cmpgt_epi16_mask(a, b); }
inline VI Sel(Mask m, VI t, VI f) { return _mm512_mask_blend_epi16(m, f, t); }
inline VI And(Mask m, VI v) { return _mm512_maskz_mov_epi16(m, v); }
// q (not negative) with the sign of x.
inline VI ApplySign(VI q, VI x) { return _mm512_mask_sub_epi16(q, _mm512_movepi16_mask(x), Zero(), q); }
// trunc(x / 4) from |x|.
inline VI Quarter(VI x, VI ax) { return ApplySign(Srli<2>(ax), x); }
// trunc(x / 12) for |x| <= 1020: the high half of |x| * 5462 is |x| / 12
// truncated.
inline VI Twelfth(VI x, VI k5462) { return ApplySign(Mulhi(Abs(x), k5462), x); }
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
    return _mm512_srai_epi32(_mm512_mask_add_epi32(s, _mm512_cmplt_epi32_mask(s, Zero()), s, _mm512_set1_epi32(2047)), 11);
}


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

// Both tables on all 64 samples, each kept where its parity is; as 16-bit
// words the low bytes are then the even columns and the high bytes the odd.
class Levels {
public:
    Levels(const uint8_t* le, const uint8_t* lo) : te_(le), to_(lo) {}
    __attribute__((noinline)) void Row(const uint8_t* raw, int16_t* E, int16_t* O) const {
        // Local copies stay in registers: the stores below may alias members.
        const Table te = te_, to = to_;
        const VI lowBytes = _mm512_set1_epi16(0xFF);
        for (int c = 0; c < kWidth; c += 64) {
            VI x = Load(raw + c);
            VI w = _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, te(x), to(x));
            Store(E + c / 2, _mm512_and_si512(w, lowBytes));
            Store(O + c / 2, _mm512_srli_epi16(w, 8));
        }
    }

private:
    Table te_, to_;
};

// The output (three times the input) goes past the caches with streaming
// stores of whole 64-byte lines. Each line is one byte permute of a window of
// 64 luma bytes and 64 block bytes (the row's bytes shifted onto line
// boundaries). Rows are written bottom-up, so the line a row boundary cuts
// holds the start of the row just written and the end of the next one: it
// waits in a register until both are in. Only the two lines at the ends of
// the buffer are masked stores. Luma and block rows carry 64 bytes of slack
// after them for the windows.
class Output {
  public:
    explicit Output(uint8_t* out) : out_(out) {
        lead_ = static_cast<int>((64 - (reinterpret_cast<uintptr_t>(out) & 63)) & 63);
        alignas(64) uint8_t idx[64];
        // Line q of each 192 bytes (64 pixels) starts at byte x of them.
        for (int q = 0; q < 3; ++q) {
            const int x = lead_ + 64 * q;
            base_[q] = 16 * (x / 3 / 16);
            for (int i = 0; i < 64; ++i) idx[i] = Index(x + i, base_[q]);
            idx_[q] = Load(idx);
        }
        // The row's first lead bytes at the end of a line.
        for (int i = 0; i < 64; ++i) idx[i] = Index(i < 64 - lead_ ? 0 : i - (64 - lead_), 0);
        head_ = Load(idx);
    }
    ~Output() {
        // The line before the picture's first byte: only its end is ours.
        if (lead_) _mm512_mask_storeu_epi8(out_ - (64 - lead_), ~((uint64_t(1) << (64 - lead_)) - 1), pending_);
        _mm_sfence();  // streamed lines visible before the call returns
    }

    void Row(const uint8_t* luma, const int8_t* yb, uint8_t* row) {
        uint8_t* at = row + lead_;
        for (int n = 0; n < kWidth; n += 64)
            for (int q = 0; q < 3; ++q, at += 64) {
                VI v = Window(luma, yb, n + base_[q], idx_[q]);
                if (n + 64 < kWidth || q < 2 || !lead_) {
                    _mm512_stream_si512(reinterpret_cast<__m512i*>(at), v);
                } else {
                    // The row's end and the start of the row below it.
                    const __mmask64 mine = (uint64_t(1) << (64 - lead_)) - 1;
                    if (row + kWidth * 3 == out_ + kOutBytes)
                        _mm512_mask_storeu_epi8(at, mine, v);
                    else
                        _mm512_stream_si512(reinterpret_cast<__m512i*>(at), _mm512_mask_blend_epi8(mine, pending_, v));
                }
            }
        if (lead_) pending_ = Window(luma, yb, 0, head_);
    }

  private:
    // Table byte for output byte o of 64 pixels from a window starting at
    // pixel base: luma from the first register, block values (8 of one
    // difference, then 8 of the other, per 16 pixels) from the second.
    static uint8_t Index(int o, int base) {
        const int n = o / 3 - base, comp = o % 3;
        return static_cast<uint8_t>(comp == 0 ? n : 64 + 16 * (n / 16) + (n % 16) / 2 + (comp == 2 ? 8 : 0));
    }
    static VI Window(const uint8_t* luma, const int8_t* yb, int at, VI idx) {
        return _mm512_permutex2var_epi8(Load(luma + at), idx, Load(yb + at));
    }
    uint8_t* out_;
    int lead_;
    int base_[3];
    VI idx_[3], head_, pending_ = Zero();
};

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
