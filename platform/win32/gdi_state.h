// GDI's own state: the object table, device contexts and surfaces. Every
// entry point takes the one lock (gdi::Lock) before touching any of it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/rect_list.h"
#include "platform/win32/windows.h"

namespace gdi {

// Pixels are 0x00RRGGBB everywhere inside GDI; a monochrome surface holds only
// 0x000000 and 0xFFFFFF, so raster operations need no special case for it.
inline constexpr uint32_t kWhite = 0xFFFFFF;
// Marks a source pixel that lies outside its surface (left untouched).
inline constexpr uint32_t kNoPixel = 0xFF000000u;

inline uint32_t FromColorRef(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline COLORREF ToColorRef(uint32_t p) { return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF); }
// A colour on a monochrome surface: the nearer of black and white.
inline uint32_t NearestMono(uint32_t p) {
    return ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) >= 383 ? kWhite : 0;
}

// Coordinates past +-2^29 are pinned there, so sums of a few never overflow.
inline LONG Pin(long long v) {
    constexpr long long kFar = 1ll << 29;
    return static_cast<LONG>(v < -kFar ? -kFar : v > kFar ? kFar : v);
}

struct Surface {
    int w = 0, h = 0;
    bool mono = false;
    std::vector<uint32_t> px;
    void Reset(int width, int height, bool isMono, uint32_t fill) {
        w = width;
        h = height;
        mono = isMono;
        px.assign(static_cast<size_t>(w) * h, fill);
    }
};

enum class Kind { Pen, Brush, Dc, Palette, Font, Bitmap, Region };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
    int selections = 0;  // DCs that hold it now
};

// A DIB section's own memory and format.
struct DibFormat {
    int w = 0, h = 0, bpp = 0;
    bool topDown = false;
    size_t stride = 0;
    DWORD compression = BI_RGB;
    uint32_t masks[3] = {0, 0, 0};
    std::vector<uint32_t> table;  // 0x00RRGGBB
    size_t MemRow(int row) const { return static_cast<size_t>(topDown ? row : h - 1 - row); }
};

struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    Surface surf;
    HDC selectedIn = nullptr;
    // DIB sections only.
    bool isDib = false;
    DibFormat dib;
    BITMAPINFOHEADER dibHeader{};
    std::unique_ptr<uint8_t[]> dibBits;
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    UINT style = BS_SOLID;
    COLORREF colour = 0;
    int hatch = 0;
    bool patternMono = false;
    uint32_t pattern[8][8] = {};
    int sysIndex = -1;  // GetSysColorBrush brushes follow SetSysColors
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF colour = 0;
};

struct Font : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTA log{};
    bool Bold() const { return log.lfWeight >= 600; }
};

struct Palette : Object {
    Palette() : Object(Kind::Palette) {}
    std::vector<PALETTEENTRY> entries;
};

struct Region : Object {
    Region() : Object(Kind::Region) {}
    std::vector<RECT> rects;  // non-overlapping, non-empty
};

// What SaveDC keeps and RestoreDC brings back.
struct DcState {
    bool hasClip = false;
    std::vector<RECT> clip;  // device coordinates
    HBITMAP bitmap = nullptr;
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    HFONT font = nullptr;
    HPALETTE palette = nullptr;
    COLORREF textColour = 0;
    COLORREF bkColour = 0xFFFFFF;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    UINT textAlign = 0;
    int stretchMode = BLACKONWHITE;
    POINT brushOrg{0, 0};
    POINT pos{0, 0};
    POINT viewportOrg{0, 0};
    POINT windowOrg{0, 0};
};

struct Dc : Object, DcState {
    Dc() : Object(Kind::Dc) {}
    bool screen = false;
    HWND window = nullptr;
    POINT origin{0, 0};          // surface position of device (0, 0)
    std::vector<RECT> visible;   // screen DCs: surface rectangles
    std::vector<DcState> saved;  // their objects count as selected
};

std::recursive_mutex& Lock();

// Enters a new object in the table (counted as live unless stock).
HGDIOBJ AddObject(std::unique_ptr<Object> o);
// The 1 x 1 monochrome bitmap every memory DC starts with.
HBITMAP DefaultBitmap();

// Lookups return null for handles that are not live objects of that kind.
Object* Find(const void* handle);
Bitmap* FindBitmap(const void* h);
Brush* FindBrush(const void* h);
Pen* FindPen(const void* h);
Font* FindFont(const void* h);
Palette* FindPalette(const void* h);
Region* FindRegion(const void* h);
Dc* FindDc(const void* h);

// The surface a DC draws on: the screen or its bitmap (a DIB section's memory
// is read into it first). Call Written after drawing on it.
Surface& SurfaceOf(Dc* dc);
void Written(Dc* dc);
// The same for a bitmap on its own.
Surface& PixelsOf(Bitmap* bm);
void Written(Bitmap* bm);

// Everything a drawing needs of a DC, in surface coordinates.
struct Target {
    Dc* dc;
    Surface* surf;
    std::vector<RECT> clip;  // surface rectangles
    POINT toSurface;         // logical + toSurface = surface
    POINT toDevice;          // logical + toDevice = device
};
// Without `pixels` a DIB section's memory is not read in (its surface has the
// right size but stale pixels).
Target TargetOf(Dc* dc, bool pixels = true);

// Rectangle lists.
using rectlist::Bounds;
using rectlist::Empty;
using rectlist::Intersect;
using rectlist::IntersectList;
using rectlist::Subtract;
// A rectangle given corner to corner in any order, as a list (empty or one).
std::vector<RECT> Normalized(RECT r);

// The colour a COLORREF becomes on a surface.
uint32_t DeviceColour(const Surface& s, COLORREF c);

// Pattern source for raster operations: a brush realised for one target.
struct Pattern {
    bool none = true;
    uint32_t px[8][8] = {};
    POINT org{0, 0};  // in surface coordinates
    uint32_t At(int x, int y) const { return px[(y - org.y) & 7][(x - org.x) & 7]; }
};
Pattern RealizeBrush(const Target& t, const Brush* brush);
Pattern SolidPattern(uint32_t devicePixel);

// Nearest-neighbour walk of `dst` destination steps over `src` source steps,
// mirrored when asked.
struct Step {
    int dst = 1, src = 1;
    bool mirror = false;
    int At(int i) const {
        const int j = dst == src ? i : static_cast<int>(static_cast<long long>(i) * src / dst);
        return mirror ? src - 1 - j : j;
    }
};

// One raster operation over surface rectangle `area` (already normalized).
// The source (may be null) is a buffer of pixels already converted to the
// target's format, covering source steps [x0, x0 + w) x [y0, y0 + h); kNoPixel
// and steps outside it leave the destination alone.
struct SourceMap {
    const uint32_t* px = nullptr;
    int x0 = 0, y0 = 0, w = 0, h = 0;
    Step col, row;
};
void Raster(Target& t, const RECT& area, const SourceMap* src, const Pattern& pat, DWORD rop);
uint8_t Rop3FromRop2(int rop2);
bool RopUsesSource(DWORD rop);
bool RopUsesPattern(DWORD rop);

// DIB helpers.
bool ParseDib(const BITMAPINFO* info, UINT usage, DibFormat* out);
uint32_t DibGet(const DibFormat& f, const uint8_t* bits, int x, size_t memRow);
void DibPut(const DibFormat& f, uint8_t* bits, int x, size_t memRow, uint32_t p);

const std::vector<uint32_t>& SysColours();

}  // namespace gdi
