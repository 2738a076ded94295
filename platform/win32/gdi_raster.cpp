// Bitmaps, DIBs and raster operations: BitBlt, PatBlt, StretchBlt,
// StretchDIBits, SetDIBitsToDevice and the DIB transfers.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/win32/gdi_state.h"

namespace gdi {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Largest bitmap side and area we agree to allocate.
constexpr long kMaxSide = 32768;
// kMaxArea is 64 << 20 = 67,108,864 pixels, so a square bitmap can be at most 8192 on a side even
// though kMaxSide allows 32768.
constexpr long long kMaxArea = 64ll << 20;

// Both sides must be positive and within kMaxSide, and the area check is done in 64 bits. Example:
// 8192×8192 = 2^26 passes exactly, while 32768×32768 = 2^30 is refused by the area limit.
bool SizeOk(long w, long h) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && static_cast<long long>(w) * h <= kMaxArea;
}

// Pulls the field selected by `mask` out of `v` and rescales it to 0..255. Fields of 8 bits or
// more keep their top 8 bits. Narrower fields are widened by repeating their bits. Example: mask
// 0x7C00, v 0x7C00 gives c = 31 over 5 bits; the loop ORs 31<<3 = 248 and 31>>2 = 7 to get 255. An
// empty mask yields 0.
uint32_t Channel(uint32_t v, uint32_t mask) {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    uint32_t c = (v & mask) >> shift;
    if (bits >= 8) return c >> (bits - 8);
    // Widen by repeating the top bits, so full scale stays full scale.
    uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += bits)
        out |= (filled + bits <= 8) ? c << (8 - bits - filled) : c >> (filled + bits - 8);
    return out & 0xFF;
}

// Inverse of Channel: scales an 8-bit value into the field `mask` covers. Narrow fields drop low
// bits and wide fields gain zero low bits. Example: c8 255 into mask 0x03E0 gives 255>>3 = 31,
// shifted by 5 to 0x3E0.
uint32_t Place(uint32_t c8, uint32_t mask) {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    uint32_t v = bits >= 8 ? c8 << (bits - 8) : c8 >> (8 - bits);
    return (v << shift) & mask;
}

// Returns the index of the table entry closest to 0xRRGGBB `p` by squared RGB distance. Ties keep
// the earlier entry because the comparison is strict, and an exact match ends the search. An empty
// table returns 0. The largest distance, 3×255², fits easily in a long.
size_t NearestIndex(const std::vector<uint32_t>& table, uint32_t p) {
    size_t best = 0;
    long bestD = -1;
    for (size_t i = 0; i < table.size(); ++i) {
        const uint32_t q = table[i];
        long dr = long(q >> 16 & 0xFF) - long(p >> 16 & 0xFF), dg = long(q >> 8 & 0xFF) - long(p >> 8 & 0xFF),
             db = long(q & 0xFF) - long(p & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

}  // namespace

// ---- DIB formats ----
bool ParseDib(const BITMAPINFO* info, UINT usage, DibFormat* f) {
    // Copies the header out before reading it, then accepts only one plane and a header at least
    // as large as BITMAPINFOHEADER.
    if (!info || usage != DIB_RGB_COLORS) return false;  // palette-index tables are refused
    // Callers pass headers straight out of bitmap files, 2 bytes past a
    // 4-byte boundary; the system reads them wherever they lie.
    BITMAPINFOHEADER h;
    std::memcpy(&h, info, sizeof h);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return false;
    // A negative biHeight marks a top-down DIB. The magnitude is what SizeOk checks, so zero or
    // negative widths are refused there.
    const long height = h.biHeight < 0 ? -static_cast<long>(h.biHeight) : h.biHeight;
    if (!SizeOk(h.biWidth, height)) return false;
    f->w = h.biWidth;
    f->h = static_cast<int>(height);
    f->bpp = h.biBitCount;
    f->topDown = h.biHeight < 0;
    f->compression = h.biCompression;
    // Allowed formats are 1, 4, 8 and 24 bpp uncompressed, and 16 or 32 bpp either uncompressed or
    // with BI_BITFIELDS masks. Everything else is refused.
    switch (f->bpp) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (h.biCompression != BI_RGB) return false;
            break;
        case 16:
        case 32:
            if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return false;
            break;
        default: return false;
    }
    // Rows are padded to whole 32-bit words. Example: width 3 at 24 bpp is 72 bits, so (72+31)/32
    // = 3 words, or 12 bytes.
    f->stride = (static_cast<size_t>(f->w) * f->bpp + 31) / 32 * 4;
    // Whatever follows the header (the colour table or the separate masks) starts biSize bytes
    // after `info`, not at a fixed offset.
    const auto* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    if (h.biCompression == BI_BITFIELDS) {
        // Version 2+ headers carry the masks inside; the plain header has them after it.
        const auto* m = h.biSize >= 52 ? reinterpret_cast<const uint8_t*>(info) + 40 : after;
        std::memcpy(f->masks, m, sizeof f->masks);
    } else if (f->bpp == 16) {
        // Uncompressed 16 bpp defaults to 5-5-5 red/green/blue masks, and uncompressed 32 bpp to
        // 8-8-8 masks, so DibGet and DibPut can treat both formats through masks.
        f->masks[0] = 0x7C00, f->masks[1] = 0x03E0, f->masks[2] = 0x001F;
    } else if (f->bpp == 32) {
        f->masks[0] = 0xFF0000, f->masks[1] = 0xFF00, f->masks[2] = 0xFF;
    }
    f->table.clear();
    // Indexed formats take 2^bpp entries, or fewer when biClrUsed is nonzero and smaller. A larger
    // biClrUsed is ignored. Entries are stored as 0xRRGGBB.
    if (f->bpp <= 8) {
        size_t n = size_t{1} << f->bpp;
        if (h.biClrUsed && h.biClrUsed < n) n = h.biClrUsed;
        const auto* q = reinterpret_cast<const RGBQUAD*>(after);
        for (size_t i = 0; i < n; ++i)
            f->table.push_back(uint32_t(q[i].rgbRed) << 16 | uint32_t(q[i].rgbGreen) << 8 | q[i].rgbBlue);
    }
    return true;
}

// Reads pixel `x` of memory row `memRow` (storage order, not image order) and returns 0xRRGGBB. An
// index past the end of the table reads as black.
uint32_t DibGet(const DibFormat& f, const uint8_t* bits, int x, size_t memRow) {
    const uint8_t* row = bits + memRow * f.stride;
    auto fromTable = [&](size_t i) { return i < f.table.size() ? f.table[i] : 0u; };
    switch (f.bpp) {
        // In 1 bpp the most significant bit is the leftmost pixel. In 4 bpp the high nibble holds
        // the even pixel.
        case 1: return fromTable(row[x >> 3] >> (7 - (x & 7)) & 1);
        case 4: return fromTable(x & 1 ? row[x >> 1] & 15 : row[x >> 1] >> 4);
        case 8: return fromTable(row[x]);
        case 16: {
            uint32_t v = row[2 * x] | uint32_t(row[2 * x + 1]) << 8;
            return Channel(v, f.masks[0]) << 16 | Channel(v, f.masks[1]) << 8 | Channel(v, f.masks[2]);
        }
        // 24 bpp stores blue, green, red in that byte order.
        case 24: return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
        default: {
            uint32_t v;
            std::memcpy(&v, row + 4 * x, 4);
            // Uncompressed 32 bpp already holds 0xXXRRGGBB, so only the unused top byte is
            // dropped.
            if (f.compression == BI_RGB) return v & 0xFFFFFF;
            return Channel(v, f.masks[0]) << 16 | Channel(v, f.masks[1]) << 8 | Channel(v, f.masks[2]);
        }
    }
}

// Inverse of DibGet. Indexed formats store the nearest table entry's index, so colours not in the
// table are approximated. Other formats pack the channels through the masks.
void DibPut(const DibFormat& f, uint8_t* bits, int x, size_t memRow, uint32_t p) {
    uint8_t* row = bits + memRow * f.stride;
    switch (f.bpp) {
        case 1: {
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            // Only the low bit of the chosen index fits in a 1 bpp pixel.
            if (NearestIndex(f.table, p) & 1)
                row[x >> 3] |= bit;
            else
                row[x >> 3] &= uint8_t(~bit);
            break;
        }
        case 4: {
            const uint8_t i = static_cast<uint8_t>(NearestIndex(f.table, p));
            // Rewrites only this pixel's nibble and keeps its neighbour's.
            row[x >> 1] = x & 1 ? uint8_t((row[x >> 1] & 0xF0) | i) : uint8_t((row[x >> 1] & 0x0F) | i << 4);
            break;
        }
        case 8: row[x] = static_cast<uint8_t>(NearestIndex(f.table, p)); break;
        case 16: {
            uint32_t v =
                Place(p >> 16 & 0xFF, f.masks[0]) | Place(p >> 8 & 0xFF, f.masks[1]) | Place(p & 0xFF, f.masks[2]);
            row[2 * x] = uint8_t(v);
            row[2 * x + 1] = uint8_t(v >> 8);
            break;
        }
        case 24:
            row[3 * x] = uint8_t(p);
            row[3 * x + 1] = uint8_t(p >> 8);
            row[3 * x + 2] = uint8_t(p >> 16);
            break;
        default: {
            uint32_t v = f.compression == BI_RGB ? p & 0xFFFFFF
                                                 : Place(p >> 16 & 0xFF, f.masks[0]) |
                                                       Place(p >> 8 & 0xFF, f.masks[1]) | Place(p & 0xFF, f.masks[2]);
            std::memcpy(row + 4 * x, &v, 4);
        }
    }
}

// A DIB section's memory is its truth: read in before GDI looks, written back
// after GDI draws.
Surface& PixelsOf(Bitmap* bm) {
    // Only DIB sections need refreshing, because any other bitmap's `surf` is already the
    // authoritative copy.
    if (bm->isDib) {
        const DibFormat& f = bm->dib;
        // Fast path: the little-endian bytes B,G,R,X copied into a uint32_t give 0xXXRRGGBB.
        // Clearing the top byte then matches what DibGet returns for this format.
        if (f.bpp == 32 && f.compression == BI_RGB) {
            for (int y = 0; y < f.h; ++y) {
                const auto* row = reinterpret_cast<const uint8_t*>(bm->dibBits.get()) + f.MemRow(y) * f.stride;
                uint32_t* out = &bm->surf.px[static_cast<size_t>(y) * f.w];
                std::memcpy(out, row, static_cast<size_t>(f.w) * 4);
                for (int x = 0; x < f.w; ++x) out[x] &= 0xFFFFFF;
            }
        } else {
            for (int y = 0; y < f.h; ++y)
                for (int x = 0; x < f.w; ++x)
                    bm->surf.px[static_cast<size_t>(y) * f.w + x] = DibGet(f, bm->dibBits.get(), x, f.MemRow(y));
        }
    }
    return bm->surf;
}

// Pushes a DIB section's `surf` back into its memory after drawing, which is the other half of
// PixelsOf. Calls on non-DIB bitmaps or null do nothing.
void Written(Bitmap* bm) {
    if (!bm || !bm->isDib) return;
    const DibFormat& f = bm->dib;
    if (f.bpp <= 8) {
        // Indexed: runs of one colour are common, so remember the last match.
        uint32_t last = kNoPixel;
        size_t lastIndex = 0;
        for (int y = 0; y < f.h; ++y) {
            uint8_t* row = bm->dibBits.get() + f.MemRow(y) * f.stride;
            for (int x = 0; x < f.w; ++x) {
                const uint32_t p = bm->surf.px[static_cast<size_t>(y) * f.w + x];
                if (p != last) {
                    last = p;
                    lastIndex = NearestIndex(f.table, p);
                }
                const size_t i = lastIndex;
                if (f.bpp == 8) {
                    row[x] = static_cast<uint8_t>(i);
                } else if (f.bpp == 4) {
                    // Same nibble and bit packing as DibPut, repeated here so the cached index can
                    // be reused.
                    row[x >> 1] = x & 1 ? uint8_t((row[x >> 1] & 0xF0) | i) : uint8_t((row[x >> 1] & 0x0F) | i << 4);
                } else {
                    const uint8_t bit = uint8_t(0x80 >> (x & 7));
                    row[x >> 3] = (i & 1) ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
                }
            }
        }
        return;
    }
    // Non-indexed formats need no nearest-colour search, so each pixel goes straight through
    // DibPut.
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            DibPut(f, bm->dibBits.get(), x, f.MemRow(y), bm->surf.px[static_cast<size_t>(y) * f.w + x]);
}

// ---- raster operations ----
bool RopUsesSource(DWORD rop) {
    // The ROP3 code sits in bits 16..23, and bit i of it is the result for P = bit 2, S = bit 1, D
    // = bit 0 of i. Comparing each bit with the one two places up tests whether flipping S changes
    // the result. Example: SRCCOPY 0xCC gives (0x33 ^ 0xCC) & 0x33 = 0x33, so the source is used.
    const uint8_t c = static_cast<uint8_t>(rop >> 16);
    return ((c >> 2) ^ c) & 0x33;
}
bool RopUsesPattern(DWORD rop) {
    // Same test for P, comparing bits four apart. Example: 0xCC gives (0x0C ^ 0xCC) & 0x0F = 0, so
    // no pattern is needed.
    const uint8_t c = static_cast<uint8_t>(rop >> 16);
    return ((c >> 4) ^ c) & 0x0F;
}

uint8_t Rop3FromRop2(int rop2) {
    // rop2 counts from 1, so r is the 4-entry truth table over P and D. S is ignored, which makes
    // the ROP3 code independent of the source. Example: rop2 13 gives r = 0b1100, true whenever P
    // = 1, so the code is 0xF0.
    const int r = rop2 - 1;  // bit (P << 1 | D) of r is the result
    uint8_t code = 0;
    for (int i = 0; i < 8; ++i) {
        const int p = i >> 2 & 1, d = i & 1;
        if (r >> (p << 1 | d) & 1) code |= uint8_t(1 << i);
    }
    return code;
}

// Fills all 8×8 cells with one colour. The origin is left at its default because a uniform pattern
// looks the same at any offset.
Pattern SolidPattern(uint32_t p) {
    Pattern pat;
    pat.none = false;
    for (auto& row : pat.px)
        for (auto& v : row) v = p;
    return pat;
}

Pattern RealizeBrush(const Target& t, const Brush* b) {
    Pattern pat;
    // A missing or null brush returns the pattern untouched from its default, which callers test
    // through `none` and treat as nothing to paint.
    if (!b || b->style == BS_NULL) return pat;
    const Surface& s = *t.surf;
    const Dc* dc = t.dc;
    if (b->style == BS_SOLID) return SolidPattern(DeviceColour(s, b->colour));
    pat.none = false;
    // The brush origin is shifted by the DC origin so the 8×8 tile lines up in surface
    // coordinates.
    pat.org = {dc->brushOrg.x + dc->origin.x, dc->brushOrg.y + dc->origin.y};
    if (b->style == BS_HATCHED) {
        const uint32_t fg = DeviceColour(s, b->colour), bg = DeviceColour(s, dc->bkColour);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                bool on = false;
                switch (b->hatch) {
                    // Hatch lines are drawn on row 7 or column 7 of the tile. The default case
                    // draws both diagonals, for HS_DIAGCROSS and any unknown style.
                    case HS_HORIZONTAL: on = y == 7; break;
                    case HS_VERTICAL: on = x == 7; break;
                    case HS_FDIAGONAL: on = x == y; break;
                    case HS_BDIAGONAL: on = x == 7 - y; break;
                    case HS_CROSS: on = x == 7 || y == 7; break;
                    default: on = x == y || x == 7 - y; break;
                }
                pat.px[y][x] = on ? fg : bg;
            }
        return pat;
    }
    // Monochrome pattern brushes draw zero cells in the text colour and nonzero cells in the
    // background colour on colour surfaces. On a monochrome surface the raw values are kept.
    // Colour patterns on a monochrome surface are reduced with NearestMono.
    const uint32_t fg = DeviceColour(s, dc->textColour), bg = DeviceColour(s, dc->bkColour);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint32_t v = b->pattern[y][x];
            if (b->patternMono)
                pat.px[y][x] = s.mono ? v : (v ? bg : fg);
            else
                pat.px[y][x] = s.mono ? NearestMono(v) : v;
        }
    return pat;
}

namespace {
// Evaluates the ROP3 one bit at a time across all 24 colour bits, as the OR of the minterms set in
// `code`. Example: 0xCC sets minterms 2, 3, 6 and 7, which together reduce to S. The final mask
// clears the top byte that ~P, ~S and ~D set.
inline uint32_t Rop3(uint8_t code, uint32_t P, uint32_t S, uint32_t D) {
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (code >> i & 1) r |= (i & 4 ? P : ~P) & (i & 2 ? S : ~S) & (i & 1 ? D : ~D);
    return r & 0xFFFFFF;
}

// Visits every pixel of `area` inside each clip rectangle and the surface bounds, and stores f(P,
// S, D) with D being the current pixel. When there is a source, `row` and `col` map the offset
// inside `area` to an offset inside the source rectangle. Pixels that land outside the source
// buffer, or on kNoPixel, are left unchanged.
template <typename F>
void RasterWith(Target& t, const RECT& area, const SourceMap* src, const Pattern& pat, F f) {
    Surface& s = *t.surf;
    for (const RECT& c : t.clip) {
        const RECT r = Intersect(Intersect(c, area), {0, 0, s.w, s.h});
        if (Empty(r)) continue;
        for (int y = r.top; y < r.bottom; ++y) {
            uint32_t* line = &s.px[static_cast<size_t>(y) * s.w];
            const uint32_t* srow = nullptr;
            if (src) {
                // The buffer holds only the part of the source rectangle that lay on the source
                // surface, so y0 is subtracted to turn the mapped offset into a buffer row.
                const int sr = src->row.At(y - area.top) - src->y0;
                if (sr < 0 || sr >= src->h) continue;
                srow = src->px + static_cast<size_t>(sr) * src->w;
            }
            for (int x = r.left; x < r.right; ++x) {
                uint32_t S = 0;
                if (src) {
                    const int sc = src->col.At(x - area.left) - src->x0;
                    if (sc < 0 || sc >= src->w) continue;
                    S = srow[sc];
                    if (S == kNoPixel) continue;
                }
                line[x] = f(pat.none ? 0 : pat.At(x, y), S, line[x]);
            }
        }
    }
}
}  // namespace

// The common codes get dedicated lambdas so they skip Rop3's eight-term loop. 0xAA returns D
// unchanged, so it draws nothing. The source is dropped when the code ignores it; otherwise source
// clipping would leave destination pixels unpainted.
void Raster(Target& t, const RECT& area, const SourceMap* src, const Pattern& pat, DWORD rop) {
    const uint8_t code = static_cast<uint8_t>(rop >> 16);
    if (!RopUsesSource(rop)) src = nullptr;
    switch (code) {
        case 0x00: RasterWith(t, area, src, pat, [](uint32_t, uint32_t, uint32_t) { return 0u; }); break;
        case 0xFF: RasterWith(t, area, src, pat, [](uint32_t, uint32_t, uint32_t) { return kWhite; }); break;
        case 0xCC: RasterWith(t, area, src, pat, [](uint32_t, uint32_t S, uint32_t) { return S; }); break;
        case 0xF0: RasterWith(t, area, src, pat, [](uint32_t P, uint32_t, uint32_t) { return P; }); break;
        case 0x55: RasterWith(t, area, src, pat, [](uint32_t, uint32_t, uint32_t D) { return ~D & kWhite; }); break;
        case 0xAA: break;
        default:
            RasterWith(t, area, src, pat, [code](uint32_t P, uint32_t S, uint32_t D) { return Rop3(code, P, S, D); });
    }
}

}  // namespace gdi

using namespace gdi;

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

HBITMAP AddBitmap(std::unique_ptr<Bitmap> bm) { return static_cast<HBITMAP>(AddObject(std::move(bm))); }

// The part of source rectangle `r` that lies on the source surface, converted
// to what the target surface holds by the platform's rules; fills in `map`'s
// buffer placement.
std::vector<uint32_t> SourcePixels(Dc* srcDc, const Surface& src, const RECT& r, const Target& dst, SourceMap* map) {
    // Returns an empty buffer when the source rectangle misses the source surface entirely.
    // Otherwise x0/y0 record how far the kept part starts inside `r`.
    const RECT in = Intersect(r, {0, 0, src.w, src.h});
    if (Empty(in)) return {};
    map->x0 = in.left - r.left;
    map->y0 = in.top - r.top;
    map->w = in.right - in.left;
    map->h = in.bottom - in.top;
    std::vector<uint32_t> out(static_cast<size_t>(map->w) * map->h);
    // When depths differ, zero monochrome pixels become the destination text colour and nonzero
    // ones its background colour. Colour pixels equal to the source DC's background colour become
    // white, and all others black.
    const bool monoToColour = src.mono && !dst.surf->mono;
    const bool colourToMono = !src.mono && dst.surf->mono;
    // The top byte of each COLORREF is masked off before conversion.
    const uint32_t fg = FromColorRef(dst.dc->textColour & 0xFFFFFF), bg = FromColorRef(dst.dc->bkColour & 0xFFFFFF);
    const uint32_t srcBk = FromColorRef(srcDc->bkColour & 0xFFFFFF);
    size_t i = 0;
    for (int y = in.top; y < in.bottom; ++y)
        for (int x = in.left; x < in.right; ++x, ++i) {
            uint32_t p = src.px[static_cast<size_t>(y) * src.w + x];
            if (monoToColour)
                p = p ? bg : fg;
            else if (colourToMono)
                p = p == srcBk ? kWhite : 0;
            out[i] = p;
        }
    return out;
}

// x, w -> [left, right) with a negative extent counting back from x.
void Span(long long x, long long w, int* lo, int* len) {
    // Works in 64 bits so x + w cannot overflow int, then pins both ends. Example: x 10, w -4
    // gives lo 6, len 4.
    const LONG a = Pin(std::min(x, x + w)), b = Pin(std::max(x, x + w));
    *lo = a;
    *len = b - a;
}

BOOL DoPatBlt(Dc* d, int x, int y, int w, int h, DWORD rop) {
    Target t = TargetOf(d);
    // The brush is realised only when the ROP reads the pattern.
    const Pattern pat = RopUsesPattern(rop) ? RealizeBrush(t, FindBrush(d->brush)) : Pattern{};
    // A ROP that needs a pattern but has no brush to draw with succeeds without drawing.
    if (RopUsesPattern(rop) && pat.none) return TRUE;
    int x0, y0, w0, h0;
    // The 0ll start forces the sum into 64 bits before Span pins it.
    Span(0ll + x + t.toSurface.x, w, &x0, &w0);
    Span(0ll + y + t.toSurface.y, h, &y0, &h0);
    Raster(t, {x0, y0, x0 + w0, y0 + h0}, nullptr, pat, rop);
    Written(d);
    return TRUE;
}

BOOL DoStretch(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
    Dc* d = FindDc(dst);
    if (!d) return FALSE;
    // Source-free ROPs go down the PatBlt path, so `src` is never looked up and may be invalid.
    if (!RopUsesSource(rop)) return DoPatBlt(d, x, y, w, h, rop);
    Dc* s = FindDc(src);
    // Any zero extent succeeds with nothing drawn when the source DC exists, and fails when it
    // does not.
    if (!s || w == 0 || h == 0 || sw == 0 || sh == 0) return s ? TRUE : FALSE;
    Target t = TargetOf(d);
    const Pattern pat = RopUsesPattern(rop) ? RealizeBrush(t, FindBrush(d->brush)) : Pattern{};
    if (RopUsesPattern(rop) && pat.none) return TRUE;
    const Surface& ss = SurfaceOf(s);
    // Offset from the source DC's logical coordinates to its surface, built from its viewport
    // origin, window origin and DC origin.
    const POINT so{s->viewportOrg.x - s->windowOrg.x + s->origin.x, s->viewportOrg.y - s->windowOrg.y + s->origin.y};
    int dx0, dw, dy0, dh, sx0, sw0, sy0, sh0;
    Span(0ll + x + t.toSurface.x, w, &dx0, &dw);
    Span(0ll + y + t.toSurface.y, h, &dy0, &dh);
    Span(0ll + sx + so.x, sw, &sx0, &sw0);
    Span(0ll + sy + so.y, sh, &sy0, &sh0);
    SourceMap map;
    std::vector<uint32_t> buf = SourcePixels(s, ss, {sx0, sy0, sx0 + sw0, sy0 + sh0}, t, &map);
    if (buf.empty()) return TRUE;
    map.px = buf.data();
    // A mapping is mirrored when exactly one of the destination and source extents is negative.
    // Example: w -100 with sw 100 flips horizontally, and both negative do not.
    map.col = {dw, sw0, (w < 0) != (sw < 0)};
    map.row = {dh, sh0, (h < 0) != (sh < 0)};
    Raster(t, {dx0, dy0, dx0 + dw, dy0 + dh}, &map, pat, rop);
    Written(d);
    return TRUE;
}

// DIB pixels for the target: colours as they are, or the nearer of black and
// white on a monochrome surface.
uint32_t ForTarget(const Target& t, uint32_t p) { return t.surf->mono ? NearestMono(p) : p; }

std::unique_ptr<Bitmap> NewBitmap(int w, int h, bool mono) {
    auto bm = std::make_unique<Bitmap>();
    bm->surf.Reset(w, h, mono, 0);
    return bm;
}
}  // namespace

// ---- bitmaps ----
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    Guard g(Lock());
    // A zero side returns the shared DefaultBitmap rather than a new object.
    if (width == 0 || height == 0) return DefaultBitmap();
    // Only one plane at 1 or 32 bpp is accepted.
    if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32) || !SizeOk(width, height)) return nullptr;
    auto bm = NewBitmap(width, height, bitsPerPixel == 1);
    if (bits) {
        const auto* b = static_cast<const uint8_t*>(bits);
        if (bitsPerPixel == 1) {
            // Monochrome input rows are padded to 16-bit words. Example: width 20 gives (35/16)×2
            // = 4 bytes per row. A set bit becomes white.
            const size_t stride = static_cast<size_t>(width + 15) / 16 * 2;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    bm->surf.px[static_cast<size_t>(y) * width + x] =
                        (b[y * stride + x / 8] >> (7 - x % 8) & 1) ? kWhite : 0;
        } else {
            // 32 bpp input is read as unpadded 4-byte pixels with the top byte dropped.
            for (size_t i = 0; i < bm->surf.px.size(); ++i) {
                uint32_t v;
                std::memcpy(&v, b + 4 * i, 4);
                bm->surf.px[i] = v & 0xFFFFFF;
            }
        }
    }
    return AddBitmap(std::move(bm));
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return nullptr;
    if (width == 0 || height == 0) return DefaultBitmap();
    if (!SizeOk(width, height)) return nullptr;
    // A screen DC gets a colour bitmap. A memory DC gets a bitmap matching the depth of the bitmap
    // selected into it.
    const bool mono = !d->screen && FindBitmap(d->bitmap)->surf.mono;
    return AddBitmap(NewBitmap(width, height, mono));
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
    Guard g(Lock());
    if (bits) *bits = nullptr;
    // `dc` may be null, but a non-null handle must name a live DC.
    if (dc && !FindDc(dc)) return nullptr;
    DibFormat f;
    if (!ParseDib(info, usage, &f)) return nullptr;
    // The surface is created colour at every DIB depth. Indexed depths are converted through the
    // table by PixelsOf and Written.
    auto bm = NewBitmap(f.w, f.h, false);
    bm->isDib = true;
    const size_t size = f.stride * f.h;
    // The trailing () zero-fills the buffer, so a fresh section reads as index 0, or black, until
    // the caller writes into it.
    bm->dibBits.reset(new uint8_t[size]());
    std::memcpy(&bm->dibHeader, info, sizeof bm->dibHeader);
    // biSizeImage is set to the padded size that was actually allocated.
    bm->dibHeader.biSizeImage = static_cast<DWORD>(size);
    bm->dib = std::move(f);
    // The caller writes straight into this memory. PixelsOf re-reads it before each access, so
    // those writes are seen without any call.
    if (bits) *bits = bm->dibBits.get();
    return AddBitmap(std::move(bm));
}

namespace {
// `bits` holds `lines` rows in storage order starting at scan `start`, which is why memory row i
// is read for scan start + i. Rows that fall below the bitmap are skipped and not counted. Columns
// are limited to the narrower of the two widths.
int PutDibRows(Bitmap* bm, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    DibFormat f;
    if (!bm || !bits || !ParseDib(info, usage, &f)) return 0;
    // Loading the current pixels first lets a partial update keep the other rows of a DIB section,
    // and Written stores the result back.
    Surface& s = PixelsOf(bm);
    const auto* b = static_cast<const uint8_t*>(bits);
    int done = 0;
    for (UINT i = 0; i < lines; ++i) {
        const long scan = static_cast<long>(start) + i;
        if (scan >= f.h) break;
        // Scan lines count from the bottom of a bottom-up DIB.
        const long y = f.topDown ? scan : f.h - 1 - scan;
        if (y >= s.h) continue;
        for (int x = 0; x < std::min(f.w, s.w); ++x) {
            const uint32_t p = DibGet(f, b, x, i);
            s.px[static_cast<size_t>(y) * s.w + x] = s.mono ? NearestMono(p) : p;
        }
        ++done;
    }
    Written(bm);
    return done;
}
}  // namespace

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    Guard g(Lock());
    return PutDibRows(FindBitmap(bitmap), start, lines, bits, info, usage);
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
    Guard g(Lock());
    if (!header) return nullptr;
    // The bitmap is sized from `header`, while the pixels are decoded using `info`.
    const long h = header->biHeight < 0 ? -static_cast<long>(header->biHeight) : header->biHeight;
    if (!SizeOk(header->biWidth, h)) return nullptr;
    HBITMAP bm;
    // As the platform does: compatible with the DC, monochrome without one.
    if (dc)
        bm = CreateCompatibleBitmap(dc, header->biWidth, static_cast<int>(h));
    else
        bm = CreateBitmap(header->biWidth, static_cast<int>(h), 1, 1, nullptr);
    if (!bm) return nullptr;
    if ((init & CBM_INIT) && bits) {
        // If no row could be stored, the new bitmap is deleted and the call fails.
        if (PutDibRows(FindBitmap(bm), 0, static_cast<UINT>(h), bits, info, usage) == 0) {
            DeleteObject(bm);
            return nullptr;
        }
    }
    return bm;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
    Guard g(Lock());
    Bitmap* bm = FindBitmap(bitmap);
    if (!bm || !info || !FindDc(dc) || usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    const Surface& s = PixelsOf(bm);
    // A zero bit count asks only for the bitmap's format. The header is filled in and no pixels
    // are read.
    if (h.biBitCount == 0) {
        // Asked for the bitmap's own format only.
        h.biWidth = s.w;
        h.biHeight = s.h;
        h.biPlanes = 1;
        // DIB sections report their own depth. Other bitmaps report 1 bpp when monochrome and 32
        // otherwise.
        h.biBitCount = static_cast<WORD>(bm->isDib ? bm->dib.bpp : s.mono ? 1 : 32);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>((static_cast<size_t>(s.w) * h.biBitCount + 31) / 32 * 4 * s.h);
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        return 1;
    }
    const WORD bpp = h.biBitCount;
    // Output is limited to uncompressed 1, 16, 24 or 32 bpp. 4 and 8 bpp requests fail.
    if (bpp != 1 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
    if (h.biCompression != BI_RGB) return 0;
    // The sign of the caller's height selects the row order and is kept in the returned header.
    const bool topDown = h.biHeight < 0;
    h.biWidth = s.w;
    h.biHeight = topDown ? -s.h : s.h;
    h.biPlanes = 1;
    const size_t stride = (static_cast<size_t>(s.w) * bpp + 31) / 32 * 4;
    h.biSizeImage = static_cast<DWORD>(stride * s.h);
    // 1 bpp output always gets a black/white table.
    if (bpp == 1) {
        RGBQUAD* q = info->bmiColors;
        q[0] = {0, 0, 0, 0};
        q[1] = {255, 255, 255, 0};
        h.biClrUsed = 0;
    }
    // A null `bits` only fills the header and returns the bitmap height.
    if (!bits) return static_cast<int>(s.h);
    DibFormat f;
    f.w = s.w;
    f.h = s.h;
    f.bpp = bpp;
    f.stride = stride;
    // Pixels are reduced with NearestMono before DibPut, so the 1 bpp table only ever sees black
    // or white, giving indices 0 and 1. The masks serve 16 bpp as 5-5-5.
    f.table = {0, kWhite};
    f.masks[0] = 0x7C00, f.masks[1] = 0x03E0, f.masks[2] = 0x1F;
    auto* out = static_cast<uint8_t*>(bits);
    int done = 0;
    for (UINT i = 0; i < lines; ++i) {
        const long scan = static_cast<long>(start) + i;
        if (scan >= s.h) break;
        const long y = topDown ? scan : s.h - 1 - scan;
        // Clearing each row first leaves its padding bytes zero.
        std::memset(out + i * stride, 0, stride);
        for (int x = 0; x < s.w; ++x) {
            const uint32_t p = s.px[static_cast<size_t>(y) * s.w + x];
            DibPut(f, out, x, i, bpp == 1 ? NearestMono(p) : p);
        }
        ++done;
    }
    return done;
}

// Copies raw bitmap rows: monochrome rows are 1 bpp padded to 16 bits, and colour rows are
// unpadded 4-byte 0x00RRGGBB values. A null `bits` returns the full size. Otherwise only whole
// rows that fit in `size` are copied. Example: width 10 in colour is 40 bytes per row, so size 100
// copies 2 rows and returns 80.
LONG GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits) {
    Guard g(Lock());
    Bitmap* bm = FindBitmap(bitmap);
    if (!bm || size < 0) return 0;
    const Surface& s = PixelsOf(bm);
    const size_t stride = s.mono ? static_cast<size_t>(s.w + 15) / 16 * 2 : static_cast<size_t>(s.w) * 4;
    const size_t whole = stride * s.h;
    if (!bits) return static_cast<LONG>(whole);
    const size_t rows = std::min(static_cast<size_t>(size) / stride, static_cast<size_t>(s.h));
    auto* out = static_cast<uint8_t*>(bits);
    for (size_t y = 0; y < rows; ++y) {
        uint8_t* row = out + y * stride;
        std::memset(row, 0, stride);
        for (int x = 0; x < s.w; ++x) {
            const uint32_t p = s.px[y * s.w + x];
            if (s.mono) {
                if (p) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                std::memcpy(row + 4 * x, &p, 4);
            }
        }
    }
    return static_cast<LONG>(rows * stride);
}

// Inverse of GetBitmapBits with the same row layout. Whole rows that fit in `size` are stored, and
// for a DIB section they are written back to its memory.
LONG SetBitmapBits(HBITMAP bitmap, DWORD size, const void* bits) {
    Guard g(Lock());
    Bitmap* bm = FindBitmap(bitmap);
    if (!bm || !bits) return 0;
    Surface& s = PixelsOf(bm);
    const size_t stride = s.mono ? static_cast<size_t>(s.w + 15) / 16 * 2 : static_cast<size_t>(s.w) * 4;
    const size_t rows = std::min(static_cast<size_t>(size) / stride, static_cast<size_t>(s.h));
    const auto* in = static_cast<const uint8_t*>(bits);
    for (size_t y = 0; y < rows; ++y)
        for (int x = 0; x < s.w; ++x) {
            uint32_t p;
            if (s.mono) {
                p = (in[y * stride + x / 8] >> (7 - x % 8) & 1) ? kWhite : 0;
            } else {
                std::memcpy(&p, in + y * stride + 4 * x, 4);
                p &= 0xFFFFFF;
            }
            s.px[y * s.w + x] = p;
        }
    Written(bm);
    return static_cast<LONG>(rows * stride);
}

// Every operation here draws before it returns, so there is never pending work to flush.
BOOL GdiFlush() { return TRUE; }

// ---- raster operations ----
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    // PatBlt refuses ROPs that read a source.
    if (!d || RopUsesSource(rop)) return FALSE;
    return DoPatBlt(d, x, y, width, height, rop);
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    Guard g(Lock());
    // BitBlt is a stretch with equal source and destination extents, so the mapping is 1:1.
    return DoStretch(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth, int srcHeight,
                DWORD rop) {
    Guard g(Lock());
    return DoStretch(dst, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, rop);
}

namespace {
// Paints the DIB's rectangle `src` (top-down rows; only scans [firstScan,
// endScan) are in `bits`, the first of them at `bits`) onto surface rectangle
// `dst` of the DC.
void PaintDib(Dc* d, Target& t, const DibFormat& f, const uint8_t* bits, long firstScan, long endScan, const RECT& dst,
              const RECT& src, bool mirrorX, bool mirrorY, DWORD rop) {
    // A pattern ROP with no brush returns without drawing.
    const Pattern pat = RopUsesPattern(rop) ? RealizeBrush(t, FindBrush(d->brush)) : Pattern{};
    if (RopUsesPattern(rop) && pat.none) return;
    // Scans run bottom to top in a bottom-up DIB.
    long lo = f.topDown ? firstScan : f.h - endScan, hi = f.topDown ? endScan : f.h - firstScan;
    // The source rectangle is clipped to the DIB width and to the rows actually supplied.
    const RECT in =
        Intersect(src, {0, static_cast<LONG>(std::max(lo, 0l)), f.w, static_cast<LONG>(std::min<long>(hi, f.h))});
    if (Empty(in)) return;
    SourceMap map;
    map.x0 = in.left - src.left;
    map.y0 = in.top - src.top;
    map.w = in.right - in.left;
    map.h = in.bottom - in.top;
    std::vector<uint32_t> buf(static_cast<size_t>(map.w) * map.h);
    size_t i = 0;
    for (int row = in.top; row < in.bottom; ++row) {
        const long scan = f.topDown ? row : f.h - 1 - row;
        // Converts the top-down row back to its scan number, then makes it relative to the first
        // scan supplied.
        const size_t memRow = static_cast<size_t>(scan - firstScan);
        for (int col = in.left; col < in.right; ++col) buf[i++] = ForTarget(t, DibGet(f, bits, col, memRow));
    }
    map.px = buf.data();
    map.col = {static_cast<int>(dst.right - dst.left), static_cast<int>(src.right - src.left), mirrorX};
    map.row = {static_cast<int>(dst.bottom - dst.top), static_cast<int>(src.bottom - src.top), mirrorY};
    Raster(t, dst, &map, pat, rop);
    Written(d);
}
}  // namespace

int StretchDIBits(HDC dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    DibFormat f;
    if (!d || !bits || !ParseDib(info, usage, &f)) return 0;
    if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return 0;
    Target t = TargetOf(d);
    int dx0, dw, dy0, dh, sx0, sw, sy0, sh;
    Span(0ll + x + t.toSurface.x, width, &dx0, &dw);
    Span(0ll + y + t.toSurface.y, height, &dy0, &dh);
    // The source is in DIB pixel coordinates, so no DC transform is applied to it.
    Span(srcX, srcWidth, &sx0, &sw);
    Span(srcY, srcHeight, &sy0, &sh);
    // Source y counts from the bottom of a bottom-up DIB.
    const int top = f.topDown ? sy0 : f.h - (sy0 + sh);
    PaintDib(d, t, f, static_cast<const uint8_t*>(bits), 0, f.h, {dx0, dy0, dx0 + dw, dy0 + dh},
             {sx0, top, sx0 + sw, top + sh}, (width < 0) != (srcWidth < 0), (height < 0) != (srcHeight < 0), rop);
    // The return value is the source height in scan lines.
    return sh;
}

int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT startScan, UINT lines,
                      const void* bits, const BITMAPINFO* info, UINT usage) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    DibFormat f;
    if (!d || !bits || !ParseDib(info, usage, &f)) return 0;
    // Extents above INT_MAX are refused so they convert to long without changing sign.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return 0;
    Target t = TargetOf(d);
    const long w = static_cast<long>(width), h = static_cast<long>(height);
    // Source y counts from the bottom of a bottom-up DIB, as with StretchDIBits.
    const long top = f.topDown ? srcY : f.h - (static_cast<long>(srcY) + h);
    const long x0 = static_cast<long>(x) + t.toSurface.x, y0 = static_cast<long>(y) + t.toSurface.y;
    // Clamping every coordinate to ±2^30 keeps each RECT edge representable in LONG, even after
    // adding the DC offset and the extents.
    const auto clamp = [](long v) { return static_cast<LONG>(std::clamp(v, -(1l << 30), 1l << 30)); };
    // Only the scans [startScan, startScan + lines) are in `bits`. The copy is 1:1, unmirrored,
    // and always SRCCOPY.
    PaintDib(d, t, f, static_cast<const uint8_t*>(bits), startScan, static_cast<long>(startScan) + lines,
             {clamp(x0), clamp(y0), clamp(x0 + w), clamp(y0 + h)},
             {clamp(srcX), clamp(top), clamp(srcX + w), clamp(top + h)}, false, false, SRCCOPY);
    // Reports the caller's `lines` count, however many rows were actually painted.
    return static_cast<int>(lines);
}
