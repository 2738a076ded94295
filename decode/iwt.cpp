#include "decode/iwt.h"

#include "decode/dsp.h"
#include "decode/dsp_internal.h"
#include "decode/tb140_decomp.h"

namespace {

// Work rows: level-3 and level-2 results of one row.
int16_t data1[192];
int16_t data2[352];
// The four strips of a group, two rows each, reused for every group.
alignas(64) int16_t g_strips[4][2 * IWT_MAX_ROW];

using tqdec::ClampSample;
using tqdec::LastSample;

// Even samples s[k] of one level into s; the two filters differ only in s[0].
inline void EvenSamples(const int16_t* l, const int16_t* h, int M, bool rhs2, int32_t* s) {
    s[0] = tqdec::FirstEven(l, h, rhs2);
    for (int k = 1; k < M; ++k) s[k] = l[k] + ((h[k - 1] + h[k]) >> 1);
}

template <typename Out, bool kRhs2>
void SynthLevel(const int16_t* l, const int16_t* band, Out* x, int N) {
    const int M = N / 2;
    const int16_t* h = band + M;
    int32_t s[IWT_MAX_ROW / 2];
    EvenSamples(l, h, M, kRhs2, s);
    auto put = [&](int i, int32_t v) {
        if constexpr (sizeof(Out) == 1) {
            x[i] = ClampSample(v);
        } else {
            x[i] = static_cast<int16_t>(v);
        }
    };
    for (int k = 0; k < M; ++k) put(2 * k, s[k]);
    for (int k = 0; k + 1 < M; ++k) put(2 * k + 1, ((s[k] + s[k + 1]) >> 1) - 2 * h[k]);
    put(N - 1, LastSample(l, h, M, kRhs2));
}

}  // namespace

void fifilter(const int16_t* low, const int16_t* band, int16_t* out, int N) {
    SynthLevel<int16_t, false>(low, band, out, N);
}
void fifilter_l(const int16_t* low, const int16_t* band, uint8_t* out, int N) {
    SynthLevel<uint8_t, false>(low, band, out, N);
}
void TB140fifilter(const int16_t* low, const int16_t* band, int16_t* out, int N) {
    SynthLevel<int16_t, true>(low, band, out, N);
}
void TB140fifilter_l(const int16_t* low, const int16_t* band, uint8_t* out, int N) {
    SynthLevel<uint8_t, true>(low, band, out, N);
}

void iwt_vstep_c(int16_t* r0, int16_t* r1, int R) {
    for (int i = 0; i < R; ++i) {
        const int16_t a = r0[i], b = r1[i];
        r0[i] = static_cast<int16_t>(a - b);
        r1[i] = static_cast<int16_t>(a + b);
    }
}

void reorder(const uint8_t* blocks, int16_t* strip, int nblocks, int R) {
    int16_t* r0 = strip;
    int16_t* r1 = strip + R;
    int a = 0, d3 = R / 8, d2 = R / 4, d1 = R / 2;
    for (int j = 0; j < nblocks; ++j, blocks += 32) {
        const uint8_t* c = blocks;
        r0[a] = m_3a[c[0]];
        r0[a + 1] = m_3a[c[1]];
        r1[a] = m_3a[c[2]];
        r1[a + 1] = m_3a[c[3]];
        r0[d3] = m_3d[c[4]];
        r0[d3 + 1] = m_3d[c[5]];
        r1[d3] = m_3d[c[6]];
        r1[d3 + 1] = m_3d[c[7]];
        for (int i = 0; i < 4; ++i) {
            r0[d2 + i] = m_2d[c[8 + i]];
            r1[d2 + i] = m_2d[c[12 + i]];
        }
        for (int half = 0; half < 2; ++half) {
            int16_t* row = half == 0 ? r0 : r1;
            const uint8_t* q = c + 16 + 8 * half;
            for (int g = 0; g < 8; g += 4) {
                if ((q[g] | q[g + 1] | q[g + 2] | q[g + 3]) == 0) {
                    row[d1 + g] = row[d1 + g + 1] = row[d1 + g + 2] = row[d1 + g + 3] = 0;
                } else {
                    for (int i = 0; i < 4; ++i) row[d1 + g + i] = m_1d[q[g + i]];
                }
            }
        }
        a += 2;
        d3 += 2;
        d2 += 4;
        d1 += 8;
    }
}

void iwt_strip(const TQDEC_DspFuncs& dsp, int16_t* strip, int R, uint8_t* out, int stride, bool rhs2) {
    auto f16 = rhs2 ? dsp.TB140fifilter : dsp.fifilter;
    auto f8 = rhs2 ? dsp.TB140fifilter_l : dsp.fifilter_l;
    dsp.vstep(strip, strip + R, R);
    for (int r = 0; r < 2; ++r) {
        const int16_t* row = strip + r * R;
        f16(row, row, data1, R / 4);
        f16(data1, row, data2, R / 2);
        f8(data2, row, out + r * stride, R);
    }
}

void iwt_strip_c(int16_t* strip, int R, uint8_t* out, int stride, bool rhs2) {
    iwt_strip(tqdec_dsp_c, strip, R, out, stride, rhs2);
}

void yf(int16_t* strip, uint8_t* out) { iwt_strip(tqdec_dsp_c, strip, g_tb140.width, out, g_tb140.width, false); }
void uvf(int16_t* strip, uint8_t* out) {
    iwt_strip(tqdec_dsp_c, strip, g_tb140.width_2, out, g_tb140.width_2, false);
}
void TB140yf(int16_t* strip, uint8_t* out) { iwt_strip(tqdec_dsp_c, strip, g_tb140.width, out, g_tb140.width, true); }
void TB140uvf(int16_t* strip, uint8_t* out) {
    iwt_strip(tqdec_dsp_c, strip, g_tb140.width_2, out, g_tb140.width_2, true);
}

namespace {

// The strips of group after group (four picture rows: two luma strips and
// one of each chroma), each into its row pair: `rows(g, k, isLuma, &dst,
// &stride)` names strip k's destination and row stride, `done(g)` follows
// each group. All four strips of a
// group are dequantised before any is synthesised: a strip's loads then find
// the dequantiser's small stores long done, where a load over fresh smaller
// stores would wait for them.
template <typename Rows, typename Done>
void GroupWalk(const TQDEC_DspFuncs& dsp, const uint8_t* huf, bool rhs2, Rows rows, Done done) {
    const TB140_Params& p = g_tb140;
    const int W = p.width, H = p.height;
    const int C = W / 2;
    // The two orders of the formats: luma, luma, U, V or luma, U, luma, V.
    const bool luma[2][4] = {{true, false, true, false}, {true, true, false, false}};
    const bool* isLuma = luma[rhs2 ? 1 : 0];
    const uint8_t* blk = huf;
    for (int g = 0; g < H / 4; ++g) {
        for (int k = 0; k < 4; ++k) {
            const int nblocks = isLuma[k] ? p.y_blocks : p.uv_blocks;
            dsp.reorder(blk, g_strips[k], nblocks, isLuma[k] ? W : C);
            blk += 32 * nblocks;
        }
        for (int k = 0; k < 4; ++k) {
            uint8_t* dst;
            int stride;
            rows(g, k, isLuma[k], &dst, &stride);
            dsp.synth_strip(g_strips[k], isLuma[k] ? W : C, dst, stride, rhs2);
        }
        done(g);
    }
}

}  // namespace

void iwt_frame(const TQDEC_DspFuncs& dsp, const uint8_t* huf, uint8_t* out, bool rhs2) {
    const TB140_Params& p = g_tb140;
    const int W = p.width, H = p.height;
    if (W <= 0 || W > IWT_MAX_ROW) return;
    uint8_t* Y = out;
    uint8_t* U = out + W * H;
    uint8_t* V = U + W * H / 4;
    const int C = W / 2;
    int lumaSeen = 0;
    GroupWalk(
        dsp, huf, rhs2,
        [&](int g, int k, bool isLuma, uint8_t** dst, int* stride) {
            if (isLuma) {
                *dst = Y + (4 * g + 2 * (lumaSeen++ % 2)) * W;
                *stride = W;
            } else {
                *dst = (k == 3 ? V : U) + 2 * g * C;
                *stride = C;
            }
        },
        [](int) {});
}

void iwt_frame_rgb24(const TQDEC_DspFuncs& dsp, const uint8_t* huf, uint8_t* rgb, bool rhs2, const uint8_t* lumaMap,
                     void (*convert)(const uint8_t* src, uint8_t* dst, int W, int H)) {
    const TB140_Params& p = g_tb140;
    const int W = p.width, H = p.height;
    if (W <= 0 || W > IWT_MAX_ROW) return;
    // One group as a little 4:2:0 picture of four rows: Y, then U, then V.
    alignas(64) static uint8_t group[IWT_MAX_ROW * 4 + IWT_MAX_ROW * 2];
    const int C = W / 2;
    uint8_t* Y = group;
    uint8_t* U = Y + 4 * W;
    uint8_t* V = U + 2 * C;
    const long stride = static_cast<long>(W) * 3;
    int lumaSeen = 0;
    GroupWalk(
        dsp, huf, rhs2,
        [&](int, int k, bool isLuma, uint8_t** dst, int* rowStride) {
            if (isLuma) {
                *dst = Y + 2 * (lumaSeen++ % 2) * W;
                *rowStride = W;
            } else {
                *dst = k == 3 ? V : U;
                *rowStride = C;
            }
        },
        [&](int g) {
            if (lumaMap != nullptr) {
                for (int i = 0; i < 4 * W; ++i) Y[i] = lumaMap[Y[i]];
            }
            // Picture rows 4g..4g+3 are output rows H-1-4g down to H-4-4g.
            convert(group, rgb + static_cast<long>(H - 4 - 4 * g) * stride, W, 4);
        });
}

void fast_iwt(const uint8_t* huf, uint8_t* out) { iwt_frame(tqdec_dsp_c, huf, out, false); }
void RHS2_fast_iwt(const uint8_t* huf, uint8_t* out) { iwt_frame(tqdec_dsp_c, huf, out, true); }
