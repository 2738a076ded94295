// Painting packed DIBs and turning them into device-dependent bitmaps.
#include <cstddef>
#include <cstring>
#include <vector>

#include "dib/dib.h"

namespace {

// The size word of a BITMAPCOREHEADER; any other size goes to GDI as given.
constexpr DWORD kCoreHeaderSize = 12;

// GDI takes only info-header DIBs: a core header and its triples are widened
// into an info header with quads, the pixels stay where they are.
class GdiDib {
public:
    // bits_ is found on the caller's DIB before any widening, so pixels are used in place. info_
    // points into the caller's DIB or into wide_, so it is valid only while the DIB stays locked
    // and this object lives.
    explicit GdiDib(char* dib) : bits_(FindDIBBits(dib)) {
        if (DibRd32(dib) != kCoreHeaderSize) {
            info_ = reinterpret_cast<const BITMAPINFO*>(dib);
            return;
        }
        const WORD colours = DIBNumColors(dib);
        // Ten words for the 40-byte header, then one per colour; the zero fill leaves the fourth
        // quad bytes and the header fields not set below at 0.
        wide_.assign(kBitmapInfoHeaderSize / 4 + colours, 0);
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(wide_.data());
        h->biSize = kBitmapInfoHeaderSize;
        // Core dimensions are unsigned 16-bit, so the widened height is always positive and the
        // DIB bottom-up.
        h->biWidth = DibRd16(dib + 4);
        h->biHeight = DibRd16(dib + 6);
        h->biPlanes = DibRd16(dib + 8);
        h->biBitCount = DibRd16(dib + 10);
        h->biCompression = BI_RGB;
        h->biClrUsed = colours;
        auto* quads = reinterpret_cast<uint8_t*>(wide_.data()) + kBitmapInfoHeaderSize;
        const auto* triples = reinterpret_cast<const uint8_t*>(dib) + kCoreHeaderSize;
        // Each triple becomes a quad in the same blue, green, red order with its fourth byte 0.
        for (WORD i = 0; i < colours; ++i) std::memcpy(quads + 4 * i, triples + 3 * i, 3);
        info_ = reinterpret_cast<const BITMAPINFO*>(wide_.data());
    }
    const BITMAPINFO* info() const { return info_; }
    const BITMAPINFOHEADER* header() const { return &info_->bmiHeader; }
    const void* bits() const { return bits_; }

private:
    const char* bits_;
    const BITMAPINFO* info_ = nullptr;
    std::vector<uint32_t> wide_;  // uint32_t: aligned for the header
};

// The palette selected as a background palette for one paint, then put back
// and deleted.
class PaintPalette {
public:
    // The palette is selected as a background palette and realised before painting; COLORONCOLOR
    // is set whether or not a palette exists and stays set afterwards.
    PaintPalette(HDC dc, char* dib) : dc_(dc), palette_(DIB_CreatePalette(dib)) {
        if (palette_) {
            previous_ = SelectPalette(dc_, palette_, TRUE);
            RealizePalette(dc_);
        }
        SetStretchBltMode(dc_, COLORONCOLOR);
    }
    // Without a palette of its own nothing was selected, so nothing is put back.
    ~PaintPalette() {
        if (!palette_) return;
        if (previous_) SelectPalette(dc_, previous_, TRUE);
        DeleteObject(palette_);
    }
    PaintPalette(const PaintPalette&) = delete;
    PaintPalette& operator=(const PaintPalette&) = delete;

private:
    HDC dc_;
    HPALETTE palette_;
    HPALETTE previous_ = nullptr;
};

// The DIB stays locked while it is painted.
class Locked {
public:
    // A null handle or failed lock leaves get() null; only a successful lock is undone.
    explicit Locked(void* handle) : handle_(handle), dib_(static_cast<char*>(GlobalLock(handle))) {}
    ~Locked() {
        if (dib_) GlobalUnlock(handle_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    char* get() const { return dib_; }

private:
    void* handle_;
    char* dib_;
};

}  // namespace

HPALETTE DIB_CreatePalette(char* dib) {
    const WORD colours = DIBNumColors(dib);
    if (!colours) return nullptr;
    const bool quads = DibRd32(dib) == kBitmapInfoHeaderSize;
    const auto* table = reinterpret_cast<const uint8_t*>(dib) + DibRd32(dib);
    // One uint32 covers LOGPALETTE's two WORD header fields and each further one a 4-byte entry:
    // 256 colours take 257 words, 1028 bytes.
    std::vector<uint32_t> store(1 + colours);  // the two header words, then 4-byte entries
    auto* lp = reinterpret_cast<LOGPALETTE*>(store.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = colours;
    auto* entries = reinterpret_cast<PALETTEENTRY*>(reinterpret_cast<char*>(lp) + offsetof(LOGPALETTE, palPalEntry));
    for (WORD i = 0; i < colours; ++i) {
        // The table starts right after the header; DIB entries run blue, green, red and palette
        // entries red, green, blue, hence the swap, with flags 0.
        const uint8_t* c = table + i * (quads ? 4 : 3);
        entries[i] = PALETTEENTRY{c[2], c[1], c[0], 0};
    }
    return CreatePalette(lp);
}

HBITMAP DIB_ToBitmap(void* dib, void* palette) {
    if (!dib) return nullptr;
    Locked locked(dib);
    if (!locked.get()) return nullptr;
    HDC screen = GetDC(nullptr);
    if (!screen) return nullptr;
    // The caller's palette goes into the screen DC as a foreground palette and the previous one is
    // restored before release; the new bitmap belongs to the caller.
    HPALETTE previous = palette ? SelectPalette(screen, static_cast<HPALETTE>(palette), FALSE) : nullptr;
    RealizePalette(screen);
    GdiDib g(locked.get());
    HBITMAP bitmap = CreateDIBitmap(screen, g.header(), CBM_INIT, g.bits(), g.info(), DIB_RGB_COLORS);
    if (previous) SelectPalette(screen, previous, FALSE);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

HBITMAP BMP_ReadDIBFile(char* fileName) {
    HGLOBAL dib = DIB_ReadFile(fileName);
    if (!dib) return nullptr;
    HBITMAP bitmap = DIB_ToBitmap(dib, nullptr);
    // The DIB block is freed whether or not the conversion succeeded.
    GlobalFree(dib);
    return bitmap;
}

int PaintDIB(void* dc, void* dib) {
    if (!dib) return 0;
    Locked locked(dib);
    if (!locked.get()) return 0;
    HDC d = static_cast<HDC>(dc);
    PaintPalette palette(d, locked.get());
    const DWORD width = DIBWidth(locked.get()), height = DIBHeight(locked.get());
    GdiDib g(locked.get());
    // The whole image from source origin 0, 0; the result is the number of scan lines set.
    return SetDIBitsToDevice(d, 0, 0, width, height, 0, 0, 0, height, g.bits(), g.info(), DIB_RGB_COLORS);
}

int PaintDIB_Rect(void* dc, tagRECT* dst, tagRECT* src, void* dib) {
    // Nothing to paint from or to: refused rather than dereferenced.
    if (!dst || !src) return 0;
    Locked locked(dib);
    if (!locked.get()) return 0;
    HDC d = static_cast<HDC>(dc);
    PaintPalette palette(d, locked.get());
    const LONG height = static_cast<LONG>(DIBHeight(locked.get()));
    const LONG dw = dst->right - dst->left, dh = dst->bottom - dst->top;
    const LONG sw = src->right - src->left, sh = src->bottom - src->top;
    // The rectangles count rows from the top, the DIB's source y from its bottom.
    const int sy = height - src->bottom;
    // With height 100 and a source bottom of 80, sy is 20: the DIB rows used begin 20 up from the
    // bottom.
    GdiDib g(locked.get());
    // Equal sizes take the unstretched copy with all rows offered; otherwise StretchDIBits scales
    // in the COLORONCOLOR mode PaintPalette set.
    if (dw == sw && dh == sh)
        return SetDIBitsToDevice(d, dst->left, dst->top, static_cast<DWORD>(sw), static_cast<DWORD>(sh), src->left,
                                 sy, 0, static_cast<UINT>(height), g.bits(), g.info(), DIB_RGB_COLORS);
    return StretchDIBits(d, dst->left, dst->top, dw, dh, src->left, sy, sw, sh, g.bits(), g.info(), DIB_RGB_COLORS,
                         SRCCOPY);
}

int DIB_PaintBkGnd(void* dc, tagRECT* rect, void* dib) {
    if (!dc || !rect || !dib) return 0;
    Locked locked(dib);
    if (!locked.get()) return 0;
    const LONG width = static_cast<LONG>(DIBWidth(locked.get())), height = static_cast<LONG>(DIBHeight(locked.get()));
    // A DIB of no size tiles nothing and would never step.
    if (width <= 0 || height <= 0) return 0;
    HDC d = static_cast<HDC>(dc);
    PaintPalette palette(d, locked.get());
    // For positive coordinates tiling starts at the multiple of the DIB's size at or before the
    // corner: top 130 with height 50 starts at 100, then 150, 200 and so on until past the bottom.
    GdiDib g(locked.get());
    // 64-bit steps: a rectangle reaching the end of the coordinate range must not wrap.
    for (int64_t y = rect->top - rect->top % height; y < rect->bottom; y += height)
        for (int64_t x = rect->left - rect->left % width; x < rect->right; x += width)
            SetDIBitsToDevice(d, static_cast<int>(x), static_cast<int>(y), static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                              static_cast<UINT>(height), g.bits(), g.info(), DIB_RGB_COLORS);
    // The result is 1 whatever the individual SetDIBitsToDevice calls returned.
    return 1;
}
