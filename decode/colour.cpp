/*
 * Builds the fixed-point chroma tables and a clamp table, converts 4:2:0 frames to bottom-up BGR24
 * with either the reference routine or the dispatched twin, and resizes frames by dropping or
 * repeating pixels. The four chroma tables are computed at compile time. tab_65536 and clp are
 * filled at run time by Vorlex_init_dither_tab and initdecoder, which must run before the
 * reference converter reads them. The scalers treat src and dst as planar 4:2:0 frames: luma
 * first, then U and V, each a quarter of the luma size.
 */
#include "decode/colour.h"

#include <cstring>

#include "decode/dsp.h"

namespace {

struct ChromaTable {
    int32_t v[256];
};

// Entry c holds k (c - 128). With k = 91881 (1.402 in 16.16), entry 200 is 6615432 and entry 128
// is 0.
constexpr ChromaTable MakeChroma(int32_t k) {
    ChromaTable t{};
    for (int c = 0; c < 256; ++c) t.v[c] = k * (c - 128);
    return t;
}

constexpr ChromaTable kCrv = MakeChroma(91881);
constexpr ChromaTable kCbu = MakeChroma(116129);
constexpr ChromaTable kCgu = MakeChroma(22553);
constexpr ChromaTable kCgv = MakeChroma(46801);

}  // namespace

// A constexpr table copied into plain arrays so the names are ordinary data.
#define TQ_ROW(t, b) t.v[b], t.v[b + 1], t.v[b + 2], t.v[b + 3], t.v[b + 4], t.v[b + 5], t.v[b + 6], t.v[b + 7]
#define TQ_ROWS32(t, b) TQ_ROW(t, b), TQ_ROW(t, b + 8), TQ_ROW(t, b + 16), TQ_ROW(t, b + 24)
#define TQ_TABLE(t) TQ_ROWS32(t, 0), TQ_ROWS32(t, 32), TQ_ROWS32(t, 64), TQ_ROWS32(t, 96), \
    TQ_ROWS32(t, 128), TQ_ROWS32(t, 160), TQ_ROWS32(t, 192), TQ_ROWS32(t, 224)

// Each array lists entries 0..255 of its table in order, as eight TQ_ROWS32 of 32 entries each.
const int32_t crv_tab[256] = {TQ_TABLE(kCrv)};
const int32_t cbu_tab[256] = {TQ_TABLE(kCbu)};
const int32_t cgu_tab[256] = {TQ_TABLE(kCgu)};
const int32_t cgv_tab[256] = {TQ_TABLE(kCgv)};

#undef TQ_TABLE
#undef TQ_ROWS32
#undef TQ_ROW

int32_t tab_65536[256];
uint8_t clp[1024];

// Index k maps to k - 384 clamped to 0..255, so clp + 384 accepts offsets from -384 to 639. The
// converter's shifted sums (luma 0..255 plus or minus at most about 227) stay well inside that
// window.
void initdecoder() {
    for (int k = 0; k < 1024; ++k) {
        const int v = k - 384;
        clp[k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

void Vorlex_init_dither_tab() {
    for (int y = 0; y < 256; ++y) tab_65536[y] = y * 65536;
}

// Y is W*H bytes, followed by U and V of (W/2)*(H/2) bytes each. Picture rows y and y+1 go to
// output rows H-1-y and H-2-y, so the frame comes out bottom-up. Each 2x2 block of luma shares one
// U and one V sample.
void Vorlex_ConvertYUVtoRGB_c(const uint8_t* src, uint8_t* dst, int W, int H) {
    const uint8_t* Y = src;
    const uint8_t* U = src + W * H;
    const uint8_t* V = U + (W / 2) * (H / 2);
    const uint8_t* clip = clp + 384;
    const int stride = W * 3;
    for (int y = 0; y < H; y += 2) {
        uint8_t* out0 = dst + static_cast<long>(H - 1 - y) * stride;
        uint8_t* out1 = out0 - stride;
        const uint8_t* y0 = Y + y * W;
        const uint8_t* y1 = y0 + W;
        const uint8_t* u = U + (y / 2) * (W / 2);
        const uint8_t* v = V + (y / 2) * (W / 2);
        for (int x = 0; x < W; x += 2) {
            const int32_t r = crv_tab[v[x / 2]];
            const int32_t b = cbu_tab[u[x / 2]];
            const int32_t g = cgu_tab[u[x / 2]] + cgv_tab[v[x / 2]];
            // With U = V = 128 every offset is 0 and the pixel is gray at its Y. With Y = 100, U =
            // 128, V = 200 it comes out blue 100, green (6553600 - 3369672) >> 16 = 48, red
            // (6553600 + 6615432) >> 16 = 200.
            auto put = [&](uint8_t* o, uint8_t luma) {
                const int32_t l = tab_65536[luma];
                o[0] = clip[(l + b) >> 16];
                o[1] = clip[(l - g) >> 16];
                o[2] = clip[(l + r) >> 16];
            };
            put(out0 + 3 * x, y0[x]);
            put(out0 + 3 * x + 3, y0[x + 1]);
            put(out1 + 3 * x, y1[x]);
            put(out1 + 3 * x + 3, y1[x + 1]);
        }
    }
}

void Vorlex_ConvertYUVtoRGB(const uint8_t* src, uint8_t* dst, int W, int H) {
    // Odd or non-positive sizes return with dst untouched. TQDEC_Dsp picks the routine table on
    // first use.
    if (W <= 0 || H <= 0 || (W & 1) || (H & 1)) return;
    TQDEC_Dsp().yuv_to_rgb(src, dst, W, H);
}

namespace {

// One plane of ScaleDown: groups of ky rows keep their first ky-1 rows; chunks
// of kx pixels keep their first kx-1 pixels.
uint8_t* DropPlane(const uint8_t* src, uint8_t* dst, int rowLen, int chunks, int groups, int kx, int ky) {
    for (int g = 0; g < groups; ++g) {
        for (int r = 0; r < ky - 1; ++r) {
            // This is row r of group g in the source; a group's last row (r = ky - 1) is never
            // read.
            const uint8_t* s = src + static_cast<long>(g * ky + r) * rowLen;
            for (int c = 0; c < chunks; ++c) {
                std::memcpy(dst, s + c * kx, static_cast<size_t>(kx - 1));
                dst += kx - 1;
            }
        }
    }
    return dst;
}

// One row of ScaleUp: chunks of kx pixels, each followed by its last pixel again.
uint8_t* RepeatRow(const uint8_t* s, uint8_t* dst, int chunks, int kx) {
    for (int c = 0; c < chunks; ++c) {
        std::memcpy(dst, s + c * kx, static_cast<size_t>(kx));
        // Each chunk grows to kx + 1 bytes, so a row becomes chunks*(kx+1) bytes.
        dst[kx] = s[c * kx + kx - 1];
        dst += kx + 1;
    }
    return dst;
}

}  // namespace

void ScaleDown(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int dstW, int dstH) {
    if (srcW <= dstW || srcH <= dstH) return;
    // Each kx source pixels keep kx-1. For 160x120 to 128x96, kx = 160/32 = 5 and ky = 120/24 = 5,
    // giving 24 groups of 4 kept rows, each 32 chunks of 4 pixels: 128x96. For 320x240 to 240x180
    // both are 4; for 160x120 to 80x60 both are 2.
    const int kx = srcW / (srcW - dstW);
    const int ky = srcH / (srcH - dstH);
    if (kx < 2 || ky < 2) return;
    const int groups = srcH / ky;
    DropPlane(src, dst, srcW, srcW / kx, groups, kx, ky);
    // Chroma follows only when luma had at least two groups. Its planes are half width and half
    // height, with half as many chunks and groups. U lands right after the dstW*dstH luma bytes
    // and V a quarter of that later.
    if (groups < 2) return;
    const int cw = srcW / 2;
    const int chunks = (srcW / kx) / 2;
    if (chunks < 1) return;
    const int cgroups = (srcH / ky) / 2;
    const long q = static_cast<long>(srcW) * srcH / 4;
    const uint8_t* su = src + static_cast<long>(srcW) * srcH;
    DropPlane(su, dst + static_cast<long>(dstW) * dstH, cw, chunks, cgroups, kx, ky);
    DropPlane(su + q, dst + static_cast<long>(dstW) * dstH * 5 / 4, cw, chunks, cgroups, kx, ky);
}

void ScaleUp(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int dstW, int dstH) {
    if (dstW <= srcW || dstH <= srcH) return;
    // Each kx source pixels become kx+1 and each ky rows become ky+1. For 160x120 to 176x144, kx =
    // 160/16 = 10 and ky = 120/24 = 5, giving 16 chunks of 11 = 176 pixels and 24 groups of 6 rows
    // = 144.
    const int kx = srcW / (dstW - srcW);
    const int ky = srcH / (dstH - srcH);
    if (kx < 1 || ky < 1) return;
    const int groups = srcH / ky;
    const int chunks = srcW / kx;
    uint8_t* o = dst;
    for (int g = 0; g < groups; ++g) {
        uint8_t* last = o;
        for (int r = 0; r < ky; ++r) {
            // last trails o by one row, so after the inner loop it marks the group's final output
            // row, which is then copied once more.
            last = o;
            o = RepeatRow(src + static_cast<long>(g * ky + r) * srcW, o, chunks, kx);
        }
        const long rowOut = o - last;
        std::memcpy(o, last, static_cast<size_t>(rowOut));
        o += rowOut;
    }
    if (groups < 2) return;
    const int cw = srcW / 2;
    const int cchunks = chunks / 2;
    const int cgroups = groups / 2;
    // In each chroma group the first (ky+1)/2 rows are repeated as in luma. The remaining rows are
    // averaged with the row above, with the extra pixel taken from the current row alone, and then
    // the group's last source row is written again. For ky = 5 that is 3 + 2 + 1 = 6 rows, so 12
    // groups yield 72 rows of 88 bytes for 176x144.
    const int head = (ky + 1) / 2;
    const uint8_t* planes[2] = {src + static_cast<long>(srcW) * srcH, src + static_cast<long>(srcW) * srcH * 5 / 4};
    uint8_t* outs[2] = {dst + static_cast<long>(dstW) * dstH, dst + static_cast<long>(dstW) * dstH * 5 / 4};
    for (int p = 0; p < 2; ++p) {
        uint8_t* d = outs[p];
        for (int g = 0; g < cgroups; ++g) {
            const uint8_t* rows = planes[p] + static_cast<long>(g * ky) * cw;
            for (int r = 0; r < head; ++r) d = RepeatRow(rows + r * cw, d, cchunks, kx);
            for (int r = head; r < ky; ++r) {
                const uint8_t* above = rows + (r - 1) * cw;
                const uint8_t* cur = rows + r * cw;
                for (int c = 0; c < cchunks; ++c) {
                    for (int i = 0; i < kx; ++i) {
                        // The sum is shifted right, so it rounds down: 10 and 13 give 11.
                        d[i] = static_cast<uint8_t>((above[c * kx + i] + cur[c * kx + i]) >> 1);
                    }
                    d[kx] = cur[c * kx + kx - 1];
                    d += kx + 1;
                }
            }
            d = RepeatRow(rows + (ky - 1) * cw, d, cchunks, kx);
        }
    }
}

// Only these pairs are scaled, and each divides evenly, so ScaleDown or ScaleUp fills the whole
// destination.
bool ScaleSupported(int srcW, int srcH, int dstW, int dstH) {
    if (srcW == 160 && srcH == 120) {
        return (dstW == 80 && dstH == 60) || (dstW == 128 && dstH == 96) || (dstW == 176 && dstH == 144);
    }
    if (srcW == 320 && srcH == 240) {
        return (dstW == 240 && dstH == 180) || (dstW == 352 && dstH == 288);
    }
    return false;
}

bool ScaleUpOrDown(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int dstW, int dstH) {
    if (!ScaleSupported(srcW, srcH, dstW, dstH)) return false;
    // A smaller width means shrink; every supported pair changes width and height in the same
    // direction.
    if (dstW < srcW) {
        ScaleDown(src, dst, srcW, srcH, dstW, dstH);
    } else {
        ScaleUp(src, dst, srcW, srcH, dstW, dstH);
    }
    return true;
}
