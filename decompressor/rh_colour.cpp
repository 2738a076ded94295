// RHdecode's colour tables, computed in floating point when the module is
// loaded, and the 4:2:0 to bottom-up BGR conversion over them (the shared
// decoder's algorithm; its tables are the driver's integer ones).
#include <cstdint>

#include "decompressor/rhcodec.h"

namespace {

// The four chroma tables hold per-sample contributions as fixed point scaled by 65536, centred on
// sample 128. tab_65536 scales luma the same way.
struct ColourTables {
    int32_t crv_tab[256];
    int32_t cbu_tab[256];
    int32_t cgu_tab[256];
    int32_t cgv_tab[256];
    int32_t tab_65536[256];
    // Indexed through clip = clp + 384, this covers values -384..639 and clamps each to 0..255.
    uint8_t clp[1024];
};
ColourTables* g_tables = nullptr;

}  // namespace

BOOL RH_BuildColourTables() {
    // The block is allocated once, but the tables are recomputed on every call.
    if (!g_tables) {
        g_tables = static_cast<ColourTables*>(LocalAlloc(LPTR, sizeof(ColourTables)));
        if (!g_tables) return FALSE;
    }
    for (int c = 0; c < 256; ++c) {
        const double d = c - 128;
        // d is zero at 128, so neutral chroma adds nothing. The casts truncate toward zero.
        g_tables->crv_tab[c] = static_cast<int32_t>(d * 91881.472);
        g_tables->cbu_tab[c] = static_cast<int32_t>(d * 116129.792);
        g_tables->cgu_tab[c] = static_cast<int32_t>(d * 22553.55904);
        g_tables->cgv_tab[c] = static_cast<int32_t>(d * 46801.87904);
        g_tables->tab_65536[c] = c * 65536;
    }
    for (int k = 0; k < 1024; ++k) {
        const int v = k - 384;
        g_tables->clp[k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return TRUE;
}

void RH_FreeColourTables() {
    LocalFree(g_tables);
    g_tables = nullptr;
}

BOOL RH_ColourTablesReady() { return g_tables != nullptr; }

void RH_ConvertYUVtoRGB(const BYTE* src, BYTE* dst, int W, int H) {
    const ptrdiff_t stride = static_cast<ptrdiff_t>(W) * 3;
    // This starts at the last output row and steps backwards, which gives a bottom-up bitmap.
    RH_ConvertYUVtoRGBRows(src, dst + (H - 1) * stride, -stride, W, H);
}

void RH_ConvertYUVtoRGBRows(const BYTE* src, BYTE* top, ptrdiff_t step, int W, int H) {
    const ColourTables& t = *g_tables;
    const BYTE* Y = src;
    const BYTE* U = src + W * H;
    const BYTE* V = U + (W / 2) * (H / 2);
    const uint8_t* clip = t.clp + 384;
    for (int y = 0; y < H; y += 2) {
        BYTE* out0 = top + y * step;
        BYTE* out1 = out0 + step;
        const BYTE* y0 = Y + y * W;
        const BYTE* y1 = y0 + W;
        const BYTE* u = U + (y / 2) * (W / 2);
        const BYTE* v = V + (y / 2) * (W / 2);
        for (int x = 0; x < W; x += 2) {
            // Each 2x2 luma block shares one U and V sample.
            const int32_t r = t.crv_tab[v[x / 2]];
            const int32_t b = t.cbu_tab[u[x / 2]];
            const int32_t g = t.cgu_tab[u[x / 2]] + t.cgv_tab[v[x / 2]];
            const BYTE lumas[4] = {y0[x], y0[x + 1], y1[x], y1[x + 1]};
            BYTE* outs[4] = {out0 + 3 * x, out0 + 3 * x + 3, out1 + 3 * x, out1 + 3 * x + 3};
            for (int k = 0; k < 4; ++k) {
                const int32_t l = t.tab_65536[lumas[k]];
                // Bytes are written in B, G, R order. For example, Y = 100 with U = V = 128 gives
                // l = 100 * 65536, zero offsets, and grey 100 in all three bytes.
                outs[k][0] = clip[(l + b) >> 16];
                outs[k][1] = clip[(l - g) >> 16];
                outs[k][2] = clip[(l + r) >> 16];
            }
        }
    }
}

