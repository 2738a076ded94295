// GDI objects and device contexts: the handle table, stock objects, system
// colours, the screen, selection, attributes, palettes, regions and clipping.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/win32/gdi_internal.h"
#include "platform/win32/gdi_state.h"

namespace gdi {
namespace {

// The classic default scheme, by COLOR_* index (COLORREF values).
const COLORREF kDefaultSysColours[31] = {
    RGB(192, 192, 192),  // SCROLLBAR
    RGB(0, 128, 128),    // BACKGROUND
    RGB(0, 0, 128),      // ACTIVECAPTION
    RGB(128, 128, 128),  // INACTIVECAPTION
    RGB(192, 192, 192),  // MENU
    RGB(255, 255, 255),  // WINDOW
    RGB(0, 0, 0),        // WINDOWFRAME
    RGB(0, 0, 0),        // MENUTEXT
    RGB(0, 0, 0),        // WINDOWTEXT
    RGB(255, 255, 255),  // CAPTIONTEXT
    RGB(192, 192, 192),  // ACTIVEBORDER
    RGB(192, 192, 192),  // INACTIVEBORDER
    RGB(128, 128, 128),  // APPWORKSPACE
    RGB(0, 0, 128),      // HIGHLIGHT
    RGB(255, 255, 255),  // HIGHLIGHTTEXT
    RGB(192, 192, 192),  // BTNFACE
    RGB(128, 128, 128),  // BTNSHADOW
    RGB(128, 128, 128),  // GRAYTEXT
    RGB(0, 0, 0),        // BTNTEXT
    RGB(192, 192, 192),  // INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // BTNHIGHLIGHT
    RGB(0, 0, 0),        // 3DDKSHADOW
    RGB(192, 192, 192),  // 3DLIGHT
    RGB(0, 0, 0),        // INFOTEXT
    RGB(255, 255, 225),  // INFOBK
    RGB(180, 180, 180),  // (unused index 25)
    RGB(0, 0, 128),      // HOTLIGHT
    RGB(166, 202, 240),  // GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // GRADIENTINACTIVECAPTION
    RGB(0, 0, 128),      // MENUHILIGHT
    RGB(192, 192, 192),  // MENUBAR
};
// The count matches kDefaultSysColours and the 1 to 31 range that BrushArg accepts for
// colour-index brushes.
constexpr int kSysColours = 31;

// The platform's twenty static colours of the default palette.
const PALETTEENTRY kDefaultPalette[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// The single shared store of every GDI object and of the screen. The mutex is recursive because
// entry points call each other while holding it. For example, FillRect holds the lock and reaches
// GetSysColorBrush, which locks again.
struct State {
    std::recursive_mutex mutex;
    // Keyed by the handle's numeric value. The map owns each object, so removing an entry destroys
    // the object.
    std::unordered_map<uintptr_t, std::unique_ptr<Object>> objects;
    // Handles are never reused, so a stale one finds nothing.
    uintptr_t next = 0x10000;
    // Indexed by the GetStockObject constants up to DEFAULT_GUI_FONT. Slots the constructor does
    // not fill stay null.
    HGDIOBJ stock[DEFAULT_GUI_FONT + 1] = {};
    HBRUSH sysBrush[kSysColours] = {};
    HBITMAP defaultBitmap = nullptr;
    std::vector<uint32_t> sysColours;
    Surface screen;
    // Counts only non-stock objects, device contexts included. Add and Remove keep it up to date,
    // and LiveGdiObjects reports it.
    size_t live = 0;

    // Ids start at 0x10000 and step by 0x10: the first is 0x10000, the second 0x10010. No handle
    // is ever 0 or below 0x10000.
    HGDIOBJ Add(std::unique_ptr<Object> o) {
        uintptr_t id = next;
        next += 0x10;
        if (!o->stock) ++live;
        objects.emplace(id, std::move(o));
        return reinterpret_cast<HGDIOBJ>(id);
    }
    // An unknown handle is ignored. Otherwise the object is destroyed along with its map entry.
    void Remove(const void* h) {
        auto it = objects.find(reinterpret_cast<uintptr_t>(h));
        if (it == objects.end()) return;
        if (!it->second->stock) --live;
        objects.erase(it);
    }

    HGDIOBJ StockBrush(COLORREF c, UINT style) {
        auto b = std::make_unique<Brush>();
        b->stock = true;
        b->style = style;
        b->colour = c;
        return Add(std::move(b));
    }
    HGDIOBJ StockPen(COLORREF c, int style) {
        auto p = std::make_unique<Pen>();
        p->stock = true;
        p->style = style;
        p->colour = c;
        return Add(std::move(p));
    }
    HGDIOBJ StockFont(const char* face, BYTE pitch) {
        auto f = std::make_unique<Font>();
        f->stock = true;
        // The height matches the cell height of the built-in bitmap font, 13 pixels.
        f->log.lfHeight = 13;
        f->log.lfWeight = FW_NORMAL;
        f->log.lfPitchAndFamily = pitch;
        std::strncpy(f->log.lfFaceName, face, LF_FACESIZE - 1);
        return Add(std::move(f));
    }

    State() {
        // The system colours must be set first, because the system-colour brushes and the screen's
        // fill colour read them.
        sysColours.assign(std::begin(kDefaultSysColours), std::end(kDefaultSysColours));
        stock[WHITE_BRUSH] = StockBrush(RGB(255, 255, 255), BS_SOLID);
        stock[LTGRAY_BRUSH] = StockBrush(RGB(192, 192, 192), BS_SOLID);
        stock[GRAY_BRUSH] = StockBrush(RGB(128, 128, 128), BS_SOLID);
        stock[DKGRAY_BRUSH] = StockBrush(RGB(64, 64, 64), BS_SOLID);
        stock[BLACK_BRUSH] = StockBrush(RGB(0, 0, 0), BS_SOLID);
        stock[NULL_BRUSH] = StockBrush(0, BS_NULL);
        stock[WHITE_PEN] = StockPen(RGB(255, 255, 255), PS_SOLID);
        stock[BLACK_PEN] = StockPen(RGB(0, 0, 0), PS_SOLID);
        stock[NULL_PEN] = StockPen(0, PS_NULL);
        stock[OEM_FIXED_FONT] = StockFont("Fixed", FIXED_PITCH | FF_MODERN);
        stock[ANSI_FIXED_FONT] = StockFont("Fixed", FIXED_PITCH | FF_MODERN);
        stock[ANSI_VAR_FONT] = StockFont("Sans", VARIABLE_PITCH | FF_SWISS);
        stock[SYSTEM_FONT] = StockFont("System", VARIABLE_PITCH | FF_SWISS);
        stock[DEVICE_DEFAULT_FONT] = StockFont("System", VARIABLE_PITCH | FF_SWISS);
        stock[SYSTEM_FIXED_FONT] = StockFont("Fixed", FIXED_PITCH | FF_MODERN);
        stock[DEFAULT_GUI_FONT] = StockFont("Sans", VARIABLE_PITCH | FF_SWISS);
        auto pal = std::make_unique<Palette>();
        pal->stock = true;
        pal->entries.assign(std::begin(kDefaultPalette), std::end(kDefaultPalette));
        stock[DEFAULT_PALETTE] = Add(std::move(pal));
        // One stock brush per colour index, tagged with sysIndex. SetSysColors later updates each
        // brush's colour in place, so the handles never change.
        for (int i = 0; i < kSysColours; ++i) {
            auto b = std::make_unique<Brush>();
            b->stock = true;
            b->colour = sysColours[i];
            b->sysIndex = i;
            sysBrush[i] = static_cast<HBRUSH>(Add(std::move(b)));
        }
        auto bm = std::make_unique<Bitmap>();
        bm->stock = true;
        // A 1 by 1 surface with the mono flag set. Every new memory DC holds it until another
        // bitmap is selected.
        bm->surf.Reset(1, 1, true, 0);
        defaultBitmap = static_cast<HBITMAP>(Add(std::move(bm)));
        // The screen starts at 800 by 600, filled with the desktop colour.
        screen.Reset(800, 600, false, FromColorRef(sysColours[COLOR_DESKTOP]));
    }
};

State& S() {
    // A function-local static, so it is built on first use and its construction is thread-safe.
    static State state;
    return state;
}

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

// Every public entry point takes this lock before it touches any object.
std::recursive_mutex& Lock() { return S().mutex; }
HGDIOBJ AddObject(std::unique_ptr<Object> o) { return S().Add(std::move(o)); }
HBITMAP DefaultBitmap() { return S().defaultBitmap; }

const std::vector<uint32_t>& SysColours() { return S().sysColours; }

Object* Find(const void* handle) {
    auto& objs = S().objects;
    auto it = objs.find(reinterpret_cast<uintptr_t>(handle));
    // Returns null for handles that were never issued or have been removed. Because handles are
    // never reused, a stale handle always misses.
    return it == objs.end() ? nullptr : it->second.get();
}

template <typename T>
static T* FindAs(const void* h, Kind k) {
    Object* o = Find(h);
    // A handle of the wrong kind gives null, just as an unknown one does, so callers only need a
    // single null check.
    return o && o->kind == k ? static_cast<T*>(o) : nullptr;
}
Bitmap* FindBitmap(const void* h) { return FindAs<Bitmap>(h, Kind::Bitmap); }
Brush* FindBrush(const void* h) { return FindAs<Brush>(h, Kind::Brush); }
Pen* FindPen(const void* h) { return FindAs<Pen>(h, Kind::Pen); }
Font* FindFont(const void* h) { return FindAs<Font>(h, Kind::Font); }
Palette* FindPalette(const void* h) { return FindAs<Palette>(h, Kind::Palette); }
Region* FindRegion(const void* h) { return FindAs<Region>(h, Kind::Region); }
Dc* FindDc(const void* h) { return FindAs<Dc>(h, Kind::Dc); }

Surface& SurfaceOf(Dc* dc) {
    if (dc->screen) return S().screen;
    // Assumes a memory DC always has a bitmap. NewDc gives it the default one, and DeleteObject
    // refuses to delete a bitmap that is still selected.
    return PixelsOf(FindBitmap(dc->bitmap));
}
void Written(Dc* dc) {
    // Screen DCs need nothing after drawing. For a memory DC, the call is passed on to its bitmap.
    if (!dc->screen) Written(FindBitmap(dc->bitmap));
}

// ---- rectangle lists ----
std::vector<RECT> Normalized(RECT r) {
    // Swaps inverted edges. An empty result becomes an empty list, so a region's list never holds
    // an empty rectangle.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    if (Empty(r)) return {};
    return {r};
}
static int RegionType(const std::vector<RECT>& rs) {
    // The type depends only on the count: no rectangles is NULLREGION, one is SIMPLEREGION, more
    // is COMPLEXREGION.
    return rs.empty() ? NULLREGION : rs.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
static std::vector<RECT> Offset(std::vector<RECT> rs, int dx, int dy) {
    for (RECT& r : rs) {
        // Each edge is shifted in long long and then passed through Pin, so large offsets cannot
        // overflow int.
        r = {Pin(0ll + r.left + dx), Pin(0ll + r.top + dy), Pin(0ll + r.right + dx), Pin(0ll + r.bottom + dy)};
    }
    return rs;
}

// Where a DC may draw, in device coordinates, before its own clip region.
static std::vector<RECT> DeviceArea(Dc* dc) {
    // The visible rectangles are clipped to the screen and then moved from screen to device
    // coordinates. With origin (100, 50), visible {100, 50, 300, 250} becomes {0, 0, 200, 200}.
    if (dc->screen)
        return Offset(IntersectList(dc->visible, {{0, 0, S().screen.w, S().screen.h}}), -dc->origin.x, -dc->origin.y);
    Bitmap* bm = FindBitmap(dc->bitmap);
    // A memory DC may draw on the whole selected bitmap.
    return {{0, 0, bm->surf.w, bm->surf.h}};
}

Target TargetOf(Dc* dc, bool pixels) {
    Target t;
    t.dc = dc;
    // With pixels false, a memory DC targets its bitmap's own surface rather than the one
    // SurfaceOf gives. SetPixel and GetPixel use this for DIB sections.
    t.surf = pixels || dc->screen ? &SurfaceOf(dc) : &FindBitmap(dc->bitmap)->surf;
    // Logical to device is viewportOrg - windowOrg; surface coordinates add the DC's origin. With
    // windowOrg (10, 0) and origin (100, 50), logical (10, 0) becomes device (0, 0) and surface
    // (100, 50).
    t.toDevice = {dc->viewportOrg.x - dc->windowOrg.x, dc->viewportOrg.y - dc->windowOrg.y};
    t.toSurface = {t.toDevice.x + dc->origin.x, t.toDevice.y + dc->origin.y};
    std::vector<RECT> area = DeviceArea(dc);
    if (dc->hasClip) area = IntersectList(area, dc->clip);
    // The clip ends up in surface coordinates, and it is empty when nothing is visible.
    t.clip = Offset(std::move(area), dc->origin.x, dc->origin.y);
    return t;
}

uint32_t DeviceColour(const Surface& s, COLORREF c) {
    // The top byte of the COLORREF is dropped, and a mono surface gets the nearest mono value.
    uint32_t p = FromColorRef(c & 0xFFFFFF);
    return s.mono ? NearestMono(p) : p;
}

}  // namespace gdi

using namespace gdi;

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// Drops a DC's hold on whatever it has selected.
void Unselect(HGDIOBJ h) {
    // Null and unknown handles are ignored, which covers a screen DC's null bitmap. A bitmap loses
    // its owner as well as one count.
    if (Object* o = Find(h)) {
        --o->selections;
        if (o->kind == Kind::Bitmap) static_cast<Bitmap*>(o)->selectedIn = nullptr;
    }
}

HDC NewDc(bool screen) {
    auto dc = std::make_unique<Dc>();
    dc->screen = screen;
    dc->brush = static_cast<HBRUSH>(S().stock[WHITE_BRUSH]);
    dc->pen = static_cast<HPEN>(S().stock[BLACK_PEN]);
    dc->font = static_cast<HFONT>(S().stock[SYSTEM_FONT]);
    dc->palette = static_cast<HPALETTE>(S().stock[DEFAULT_PALETTE]);
    // Only memory DCs get a bitmap. A screen DC's bitmap stays null, which Find never matches
    // because no handle is 0.
    if (!screen) dc->bitmap = S().defaultBitmap;
    for (HGDIOBJ h : {static_cast<HGDIOBJ>(dc->brush), static_cast<HGDIOBJ>(dc->pen), static_cast<HGDIOBJ>(dc->font),
                      static_cast<HGDIOBJ>(dc->palette), static_cast<HGDIOBJ>(dc->bitmap)})
        if (Object* o = Find(h)) ++o->selections;
    // Each default object gains one selection so it cannot be deleted while in use. The default
    // bitmap is stock, so its selectedIn is never set.
    return static_cast<HDC>(S().Add(std::move(dc)));
}

// Drops a saved state's hold on its objects.
void Release(const DcState& st) {
    // Only counts are dropped here. A saved state never sets selectedIn, so there is nothing else
    // to undo.
    for (HGDIOBJ h : {static_cast<HGDIOBJ>(st.brush), static_cast<HGDIOBJ>(st.pen), static_cast<HGDIOBJ>(st.font),
                      static_cast<HGDIOBJ>(st.palette), static_cast<HGDIOBJ>(st.bitmap)})
        if (Object* o = Find(h)) --o->selections;
}

void FreeDc(HDC h, Dc* dc) {
    // Holds from saved states are dropped first, then those of the current selection, and finally
    // the DC itself is removed, which lowers live.
    for (const DcState& st : dc->saved) Release(st);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(dc->brush), static_cast<HGDIOBJ>(dc->pen), static_cast<HGDIOBJ>(dc->font),
                      static_cast<HGDIOBJ>(dc->palette), static_cast<HGDIOBJ>(dc->bitmap)})
        Unselect(o);
    S().Remove(h);
}
}  // namespace

// ---- stock objects, selection, deletion ----
HGDIOBJ GetStockObject(int object) {
    Guard g(Lock());
    // Values outside the table give null, and so do in-range slots that are never filled.
    if (object < 0 || object > DEFAULT_GUI_FONT) return nullptr;
    return S().stock[object];
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    Object* o = Find(object);
    // Returns the previously selected object of the same kind, or null on failure.
    if (!d || !o) return nullptr;
    HGDIOBJ* slot = nullptr;
    switch (o->kind) {
        case Kind::Brush: slot = reinterpret_cast<HGDIOBJ*>(&d->brush); break;
        case Kind::Pen: slot = reinterpret_cast<HGDIOBJ*>(&d->pen); break;
        case Kind::Font: slot = reinterpret_cast<HGDIOBJ*>(&d->font); break;
        case Kind::Region: {
            // As the platform does: selecting a region sets the clip region.
            d->hasClip = true;
            // The region's rectangles are copied into the clip, and no selection count is taken,
            // so the region can be deleted straight away. The region type is returned in the
            // handle.
            d->clip = static_cast<Region*>(o)->rects;
            return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(RegionType(d->clip)));
        }
        case Kind::Bitmap: {
            auto* bm = static_cast<Bitmap*>(o);
            // Screen DCs cannot take a bitmap. A non-stock bitmap already held by another DC is
            // refused.
            if (d->screen) return nullptr;
            if (!bm->stock && bm->selectedIn && bm->selectedIn != dc) return nullptr;
            if (d->bitmap == object) return object;
            slot = reinterpret_cast<HGDIOBJ*>(&d->bitmap);
            break;
        }
        default: return nullptr;  // palettes go through SelectPalette
    }
    HGDIOBJ previous = *slot;
    // Selecting what is already selected changes no counts.
    if (previous == object) return previous;
    Unselect(previous);
    *slot = object;
    ++o->selections;
    // Only non-stock bitmaps record their DC, so the default bitmap can sit in any number of
    // memory DCs at once.
    if (o->kind == Kind::Bitmap && !o->stock) static_cast<Bitmap*>(o)->selectedIn = dc;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    Guard g(Lock());
    Object* o = Find(object);
    // DCs go through DeleteDC or ReleaseScreenDC, not through here.
    if (!o || o->kind == Kind::Dc) return FALSE;
    // Stock objects report success but are never removed.
    if (o->stock) return TRUE;
    // Holds from saved DC states count as well, so an object still referenced by SaveDC cannot be
    // deleted.
    if (o->selections > 0) return FALSE;  // still in a DC
    S().Remove(object);
    return TRUE;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return nullptr;
    switch (type) {
        case OBJ_PEN: return d->pen;
        case OBJ_BRUSH: return d->brush;
        case OBJ_PAL: return d->palette;
        case OBJ_FONT: return d->font;
        case OBJ_BITMAP: return d->bitmap;
        default: return nullptr;
    }
}

DWORD GetObjectType(HGDIOBJ object) {
    Guard g(Lock());
    Object* o = Find(object);
    if (!o) return 0;
    switch (o->kind) {
        case Kind::Pen: return OBJ_PEN;
        case Kind::Brush: return OBJ_BRUSH;
        case Kind::Dc: return static_cast<Dc*>(o)->screen ? OBJ_DC : OBJ_MEMDC;
        case Kind::Palette: return OBJ_PAL;
        case Kind::Font: return OBJ_FONT;
        case Kind::Bitmap: return OBJ_BITMAP;
        case Kind::Region: return OBJ_REGION;
    }
    return 0;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    Guard g(Lock());
    Object* o = Find(object);
    if (!o || size < 0) return 0;
    // With a null buffer, give returns the full size. Otherwise it copies min(size, whole) bytes
    // and returns that number.
    auto give = [&](const void* what, int whole) {
        if (!buffer) return whole;
        int n = std::min(size, whole);
        std::memcpy(buffer, what, static_cast<size_t>(n));
        return n;
    };
    switch (o->kind) {
        case Kind::Bitmap: {
            auto* bm = static_cast<Bitmap*>(o);
            DIBSECTION ds{};
            ds.dsBm.bmWidth = bm->surf.w;
            ds.dsBm.bmHeight = bm->surf.h;
            ds.dsBm.bmPlanes = 1;
            if (bm->isDib) {
                ds.dsBm.bmBitsPixel = static_cast<WORD>(bm->dib.bpp);
                ds.dsBm.bmWidthBytes = static_cast<LONG>(bm->dib.stride);
                ds.dsBm.bmBits = bm->dibBits.get();
                ds.dsBmih = bm->dibHeader;
                std::memcpy(ds.dsBitfields, bm->dib.masks, sizeof ds.dsBitfields);
                // With a buffer, only a size of at least sizeof(DIBSECTION) gets the whole
                // structure. A smaller size gets the BITMAP part, itself cut short when size is
                // below sizeof(BITMAP).
                if (!buffer) return static_cast<int>(sizeof(DIBSECTION));
                return give(&ds, size >= static_cast<int>(sizeof(DIBSECTION)) ? sizeof(DIBSECTION) : sizeof(BITMAP));
            }
            ds.dsBm.bmBitsPixel = bm->surf.mono ? 1 : 32;
            // Mono rows are rounded up to 16-bit words: a width of 17 gives (17 + 15) / 16 * 2 = 4
            // bytes. 32-bit rows take 4 bytes per pixel.
            ds.dsBm.bmWidthBytes = bm->surf.mono ? (bm->surf.w + 15) / 16 * 2 : bm->surf.w * 4;
            return give(&ds.dsBm, sizeof(BITMAP));
        }
        case Kind::Brush: {
            auto* b = static_cast<Brush*>(o);
            // For hatched brushes, the hatch field carries the hatch index.
            LOGBRUSH lb{b->style, b->colour, static_cast<ULONG_PTR>(b->hatch)};
            return give(&lb, sizeof lb);
        }
        case Kind::Pen: {
            auto* p = static_cast<Pen*>(o);
            // The pen width goes in the x member of the width point, and y is 0.
            LOGPEN lp{static_cast<UINT>(p->style), {p->width, 0}, p->colour};
            return give(&lp, sizeof lp);
        }
        case Kind::Font: return give(&static_cast<Font*>(o)->log, sizeof(LOGFONTA));
        case Kind::Palette: {
            WORD n = static_cast<WORD>(static_cast<Palette*>(o)->entries.size());
            // A palette yields only its entry count, as a WORD.
            return give(&n, sizeof n);
        }
        default: return 0;
    }
}

// ---- device contexts ----
HDC CreateCompatibleDC(HDC dc) {
    Guard g(Lock());
    // A null DC is accepted, and an unknown non-null one is refused. The new DC is always a memory
    // DC holding the default bitmap.
    if (dc && !FindDc(dc)) return nullptr;
    return NewDc(false);
}

BOOL DeleteDC(HDC dc) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    // Screen DCs are refused here and left in place.
    if (!d || d->screen) return FALSE;  // screen DCs end with ReleaseDC / EndPaint
    FreeDc(dc, d);
    return TRUE;
}

int SaveDC(HDC dc) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return 0;
    // Copies just the DcState part of the DC and adds one selection to each object in it, so those
    // objects cannot be deleted while saved. Returns the new depth, counting from 1.
    d->saved.push_back(static_cast<const DcState&>(*d));
    for (HGDIOBJ h : {static_cast<HGDIOBJ>(d->brush), static_cast<HGDIOBJ>(d->pen), static_cast<HGDIOBJ>(d->font),
                      static_cast<HGDIOBJ>(d->palette), static_cast<HGDIOBJ>(d->bitmap)})
        if (Object* o = Find(h)) ++o->selections;
    return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int level) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d || level == 0) return FALSE;
    const long n = static_cast<long>(d->saved.size());
    // For example, with 3 saved states, level 2 gives index 1 and level -1 gives index 2, the
    // newest.
    const long index = level < 0 ? n + level : level - 1;  // negative: relative to the newest
    if (index < 0 || index >= n) return FALSE;
    DcState st = d->saved[static_cast<size_t>(index)];
    // The chosen state and every newer one are dropped. RestoreDC(dc, 2) with 3 saved leaves a
    // depth of 1.
    for (long i = index; i < n; ++i) Release(d->saved[static_cast<size_t>(i)]);
    d->saved.resize(static_cast<size_t>(index));
    // A saved bitmap that has since gone into another DC stays there.
    Bitmap* bm = FindBitmap(st.bitmap);
    // A screen DC keeps its null bitmap, and so does a DC whose saved bitmap is gone or has been
    // taken by another DC.
    if (d->screen || !bm || (!bm->stock && bm->selectedIn && bm->selectedIn != dc)) st.bitmap = d->bitmap;
    // A saved handle that no longer names an object of its kind keeps the current selection
    // instead.
    if (!FindBrush(st.brush)) st.brush = d->brush;
    if (!FindPen(st.pen)) st.pen = d->pen;
    if (!FindFont(st.font)) st.font = d->font;
    if (!FindPalette(st.palette)) st.palette = d->palette;
    for (HGDIOBJ h : {static_cast<HGDIOBJ>(st.brush), static_cast<HGDIOBJ>(st.pen), static_cast<HGDIOBJ>(st.font),
                      static_cast<HGDIOBJ>(st.palette), static_cast<HGDIOBJ>(st.bitmap)})
        if (Object* o = Find(h)) ++o->selections;
    // The current objects give up their holds after the restored ones have taken theirs. When both
    // are the same bitmap, Unselect clears selectedIn, which the line after the assignment sets
    // again.
    for (HGDIOBJ h : {static_cast<HGDIOBJ>(d->brush), static_cast<HGDIOBJ>(d->pen), static_cast<HGDIOBJ>(d->font),
                      static_cast<HGDIOBJ>(d->palette), static_cast<HGDIOBJ>(d->bitmap)})
        Unselect(h);
    static_cast<DcState&>(*d) = std::move(st);
    if (Bitmap* now = FindBitmap(d->bitmap); now && !now->stock) now->selectedIn = dc;
    return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return 0;
    // A memory DC reports its bitmap's own surface.
    const Surface& s = d->screen ? S().screen : FindBitmap(d->bitmap)->surf;
    switch (index) {
        case DRIVERVERSION: return 0x400;
        case TECHNOLOGY: return DT_RASDISPLAY;
        // For example, an 800-pixel-wide screen gives 800 * 254 / 960 = 211 millimetres.
        case HORZSIZE: return s.w * 254 / 960;  // millimetres at 96 dpi
        case VERTSIZE: return s.h * 254 / 960;
        case HORZRES: return s.w;
        case VERTRES: return s.h;
        case BITSPIXEL: return s.mono ? 1 : 32;
        case PLANES: return 1;
        case NUMBRUSHES:
        case NUMPENS:
        case NUMCOLORS: return -1;
        case NUMFONTS: return 1;
        case RASTERCAPS:
            return RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT |
                   RC_STRETCHDIB;
        case ASPECTX:
        case ASPECTY: return 36;
        case ASPECTXY: return 51;
        case LOGPIXELSX:
        case LOGPIXELSY: return 96;
        case SIZEPALETTE:
        case NUMRESERVED: return 0;
        case COLORRES: return 24;
        default: return 0;
    }
}

// ---- origins ----
namespace {
template <typename F>
BOOL WithDc(HDC dc, F f) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return FALSE;
    f(d);
    return TRUE;
}
BOOL SetPoint(HDC dc, POINT DcState::*member, int x, int y, LPPOINT previous, bool relative) {
    return WithDc(dc, [&](Dc* d) {
        POINT& p = d->*member;
        if (previous) *previous = p;
        // The old value is written to previous before the change. A relative move adds to the
        // current value in long long before Pin is applied.
        p = relative ? POINT{Pin(0ll + p.x + x), Pin(0ll + p.y + y)} : POINT{Pin(x), Pin(y)};
    });
}
BOOL GetPoint(HDC dc, POINT DcState::*member, LPPOINT out) {
    return WithDc(dc, [&](Dc* d) {
        if (out) *out = d->*member;
    });
}
}  // namespace

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) {
    return SetPoint(dc, &Dc::viewportOrg, x, y, previous, false);
}
BOOL GetViewportOrgEx(HDC dc, LPPOINT origin) { return GetPoint(dc, &Dc::viewportOrg, origin); }
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous) {
    return SetPoint(dc, &Dc::viewportOrg, dx, dy, previous, true);
}
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous) {
    return SetPoint(dc, &Dc::windowOrg, x, y, previous, false);
}
BOOL GetWindowOrgEx(HDC dc, LPPOINT origin) { return GetPoint(dc, &Dc::windowOrg, origin); }
BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT previous) {
    return SetPoint(dc, &Dc::brushOrg, x, y, previous, false);
}
BOOL GetBrushOrgEx(HDC dc, LPPOINT origin) { return GetPoint(dc, &Dc::brushOrg, origin); }
BOOL LPtoDP(HDC dc, LPPOINT points, int count) {
    return WithDc(dc, [&](Dc* d) {
        for (int i = 0; i < count; ++i) {
            // Adds viewportOrg - windowOrg, the same offset TargetOf uses. DPtoLP below subtracts
            // it.
            points[i] = {Pin(0ll + points[i].x + d->viewportOrg.x - d->windowOrg.x),
                         Pin(0ll + points[i].y + d->viewportOrg.y - d->windowOrg.y)};
        }
    });
}
BOOL DPtoLP(HDC dc, LPPOINT points, int count) {
    return WithDc(dc, [&](Dc* d) {
        for (int i = 0; i < count; ++i) {
            points[i] = {Pin(0ll + points[i].x - d->viewportOrg.x + d->windowOrg.x),
                         Pin(0ll + points[i].y - d->viewportOrg.y + d->windowOrg.y)};
        }
    });
}
// The current position is kept in logical coordinates. LineTo draws from it and then moves it.
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) { return SetPoint(dc, &Dc::pos, x, y, previous, false); }
BOOL GetCurrentPositionEx(HDC dc, LPPOINT position) { return GetPoint(dc, &Dc::pos, position); }

// ---- attributes ----
namespace {
template <typename T>
T Swap(HDC dc, T DcState::*member, T value, T failed) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return failed;
    T old = d->*member;
    d->*member = value;
    return old;
}
template <typename T>
T Read(HDC dc, T DcState::*member, T failed) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    return d ? d->*member : failed;
}
}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF c) { return Swap(dc, &Dc::textColour, c, CLR_INVALID); }
COLORREF GetTextColor(HDC dc) { return Read(dc, &Dc::textColour, CLR_INVALID); }
COLORREF SetBkColor(HDC dc, COLORREF c) { return Swap(dc, &Dc::bkColour, c, CLR_INVALID); }
COLORREF GetBkColor(HDC dc) { return Read(dc, &Dc::bkColour, CLR_INVALID); }
int SetBkMode(HDC dc, int mode) {
    // An invalid mode returns 0 and leaves the DC as it was.
    if (mode != OPAQUE && mode != TRANSPARENT) return 0;
    return Swap(dc, &Dc::bkMode, mode, 0);
}
int GetBkMode(HDC dc) { return Read(dc, &Dc::bkMode, 0); }
int SetROP2(HDC dc, int mode) {
    // The mix chosen here feeds MixRop for every line and rectangle.
    if (mode < R2_BLACK || mode > R2_WHITE) return 0;
    return Swap(dc, &Dc::rop2, mode, 0);
}
int GetROP2(HDC dc) { return Read(dc, &Dc::rop2, 0); }
int SetStretchBltMode(HDC dc, int mode) {
    if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
    return Swap(dc, &Dc::stretchMode, mode, 0);
}
int GetStretchBltMode(HDC dc) { return Read(dc, &Dc::stretchMode, 0); }
// Any alignment value is accepted as given.
UINT SetTextAlign(HDC dc, UINT align) { return Swap(dc, &Dc::textAlign, align, GDI_ERROR); }
UINT GetTextAlign(HDC dc) { return Read(dc, &Dc::textAlign, GDI_ERROR); }

// ---- brushes, pens, fonts ----
HBRUSH CreateSolidBrush(COLORREF colour) {
    Guard g(Lock());
    auto b = std::make_unique<Brush>();
    // The colour is stored as given, top byte included. DeviceColour drops that byte at drawing
    // time.
    b->colour = colour;
    return static_cast<HBRUSH>(S().Add(std::move(b)));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF colour) {
    // The hatch range is checked before the lock is taken. An invalid hatch gives null.
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return nullptr;
    Guard g(Lock());
    auto b = std::make_unique<Brush>();
    b->style = BS_HATCHED;
    b->hatch = hatch;
    b->colour = colour;
    return static_cast<HBRUSH>(S().Add(std::move(b)));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    Guard g(Lock());
    Bitmap* bm = FindBitmap(bitmap);
    if (!bm) return nullptr;
    const Surface& s = PixelsOf(bm);
    if (s.w < 1 || s.h < 1) return nullptr;
    auto b = std::make_unique<Brush>();
    b->style = BS_PATTERN;
    b->hatch = 0;
    // The brush remembers whether its source surface was mono.
    b->patternMono = s.mono;
    // The brush keeps its own copy; smaller bitmaps repeat.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) b->pattern[y][x] = s.px[static_cast<size_t>(y % s.h) * s.w + x % s.w];
    return static_cast<HBRUSH>(S().Add(std::move(b)));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) return nullptr;
    switch (lb->lbStyle) {
        case BS_SOLID: return CreateSolidBrush(lb->lbColor);
        // A null brush is always the stock one, so deleting it does nothing.
        case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        case BS_HATCHED: return CreateHatchBrush(static_cast<int>(lb->lbHatch), lb->lbColor);
        // For BS_PATTERN, the hatch field holds the bitmap handle.
        case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
        default: return nullptr;
    }
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    // Styles outside PS_SOLID to PS_INSIDEFRAME are refused.
    if (style < PS_SOLID || style > PS_INSIDEFRAME) return nullptr;
    Guard g(Lock());
    // Returns the stock null pen rather than creating a new one.
    if (style == PS_NULL) return static_cast<HPEN>(S().stock[NULL_PEN]);
    auto p = std::make_unique<Pen>();
    p->style = style;
    // A width of 0 or below becomes 1.
    p->width = std::max(width, 1);
    p->colour = colour;
    return static_cast<HPEN>(S().Add(std::move(p)));
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
    if (!lp) return nullptr;
    return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
    if (!lf) return nullptr;
    Guard g(Lock());
    auto f = std::make_unique<Font>();
    f->log = *lf;
    // A face name that fills the whole array is cut to keep a terminator.
    f->log.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(S().Add(std::move(f)));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // A null face leaves the name empty.
    if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}

// ---- palettes ----
HPALETTE CreatePalette(const LOGPALETTE* lp) {
    // Refuses a palette with no entries. palNumEntries entries are copied from the array that
    // follows it.
    if (!lp || lp->palNumEntries == 0) return nullptr;
    Guard g(Lock());
    auto p = std::make_unique<Palette>();
    p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    return static_cast<HPALETTE>(S().Add(std::move(p)));
}

// The third argument is ignored. Selecting the current palette again changes no counts.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    Palette* p = FindPalette(palette);
    if (!d || !p) return nullptr;
    HPALETTE previous = d->palette;
    if (previous != palette) {
        Unselect(previous);
        d->palette = palette;
        ++p->selections;
    }
    return previous;
}

UINT RealizePalette(HDC dc) {
    Guard g(Lock());
    // No entries are ever mapped, so a valid DC gives 0.
    return FindDc(dc) ? 0 : GDI_ERROR;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
    Guard g(Lock());
    Palette* p = FindPalette(palette);
    if (!p) return 0;
    const UINT n = static_cast<UINT>(p->entries.size());
    // A null buffer asks for the entry count.
    if (!entries) return n;
    if (start >= n) return 0;
    // With 20 entries, start 18 and count 5, only 2 entries are copied.
    count = std::min(count, n - start);
    std::copy_n(p->entries.begin() + start, count, entries);
    return count;
}

UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries) {
    Guard g(Lock());
    Palette* p = FindPalette(palette);
    // Stock palettes cannot be changed.
    if (!p || p->stock || !entries) return 0;
    const UINT n = static_cast<UINT>(p->entries.size());
    if (start >= n) return 0;
    count = std::min(count, n - start);
    std::copy_n(entries, count, p->entries.begin() + start);
    return count;
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour) {
    Guard g(Lock());
    Palette* p = FindPalette(palette);
    if (!p) return CLR_INVALID;
    UINT best = 0;
    long bestD = -1;
    for (size_t i = 0; i < p->entries.size(); ++i) {
        const PALETTEENTRY& e = p->entries[i];
        long dr = long(e.peRed) - GetRValue(colour), dg = long(e.peGreen) - GetGValue(colour),
             db = long(e.peBlue) - GetBValue(colour);
        long dist = dr * dr + dg * dg + db * db;
        // Uses squared RGB distance. On a tie the lower index wins, because the comparison is
        // strict.
        if (bestD < 0 || dist < bestD) {
            bestD = dist;
            best = static_cast<UINT>(i);
        }
    }
    return best;
}

COLORREF GetNearestColor(HDC dc, COLORREF colour) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return CLR_INVALID;
    // Returns the colour as the DC's surface would store it, so mono surfaces report their mono
    // value.
    return ToColorRef(DeviceColour(SurfaceOf(d), colour));
}

// ---- regions ----
HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    Guard g(Lock());
    auto r = std::make_unique<Region>();
    // An inverted rectangle is straightened. An empty one makes a region with no rectangles.
    r->rects = Normalized({Pin(left), Pin(top), Pin(right), Pin(bottom)});
    return static_cast<HRGN>(S().Add(std::move(r)));
}
HRGN CreateRectRgnIndirect(const RECT* rect) {
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
    Guard g(Lock());
    Region* r = FindRegion(region);
    if (!r) return FALSE;
    r->rects = Normalized({Pin(left), Pin(top), Pin(right), Pin(bottom)});
    return TRUE;
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
    Guard g(Lock());
    Region* d = FindRegion(dst);
    Region* a = FindRegion(src1);
    // RGN_COPY ignores src2, so src2 may be invalid for a copy.
    Region* b = mode == RGN_COPY ? a : FindRegion(src2);
    if (!d || !a || !b) return ERROR;
    std::vector<RECT> out;
    switch (mode) {
        case RGN_AND: out = IntersectList(a->rects, b->rects); break;
        case RGN_OR:
            out = a->rects;
            // Only the parts of b outside a are added, so the rectangles never overlap.
            for (const RECT& r : Subtract(b->rects, a->rects)) out.push_back(r);
            break;
        case RGN_XOR:
            // The symmetric difference is built as (a - b) + (b - a).
            out = Subtract(a->rects, b->rects);
            for (const RECT& r : Subtract(b->rects, a->rects)) out.push_back(r);
            break;
        case RGN_DIFF: out = Subtract(a->rects, b->rects); break;
        case RGN_COPY: out = a->rects; break;
        default: return ERROR;
    }
    d->rects = std::move(out);
    return RegionType(d->rects);
}

int OffsetRgn(HRGN region, int dx, int dy) {
    Guard g(Lock());
    Region* r = FindRegion(region);
    if (!r) return ERROR;
    r->rects = Offset(std::move(r->rects), dx, dy);
    return RegionType(r->rects);
}

int GetRgnBox(HRGN region, LPRECT box) {
    Guard g(Lock());
    Region* r = FindRegion(region);
    if (!r || !box) return ERROR;
    *box = Bounds(r->rects);
    return RegionType(r->rects);
}

BOOL PtInRegion(HRGN region, int x, int y) {
    Guard g(Lock());
    Region* r = FindRegion(region);
    if (!r) return FALSE;
    for (const RECT& q : r->rects)
        if (x >= q.left && x < q.right && y >= q.top && y < q.bottom) return TRUE;
    return FALSE;
}

// ---- clipping (the clip region is kept in device coordinates) ----
int SelectClipRgn(HDC dc, HRGN region) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return ERROR;
    // A null region removes the clip and reports the type of the whole device area.
    if (!region) {
        d->hasClip = false;
        d->clip.clear();
        return RegionType(DeviceArea(d));
    }
    Region* r = FindRegion(region);
    if (!r) return ERROR;
    d->hasClip = true;
    // The region is copied as it stands. Its coordinates are taken as device coordinates, with no
    // origin applied.
    d->clip = r->rects;
    return RegionType(IntersectList(DeviceArea(d), d->clip));
}

int GetClipRgn(HDC dc, HRGN region) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    Region* r = FindRegion(region);
    // Returns -1 for a bad DC or region, and 0, leaving the region untouched, when there is no
    // clip. Otherwise it copies the clip in device coordinates and returns 1.
    if (!d || !r) return -1;
    if (!d->hasClip) return 0;
    r->rects = d->clip;
    return 1;
}

namespace {
int ChangeClip(HDC dc, int left, int top, int right, int bottom, bool exclude) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return ERROR;
    // The rectangle is given in logical coordinates and shifted to device coordinates, because the
    // clip is kept in device coordinates.
    const int ox = d->viewportOrg.x - d->windowOrg.x, oy = d->viewportOrg.y - d->windowOrg.y;
    std::vector<RECT> r =
        Normalized({Pin(0ll + left + ox), Pin(0ll + top + oy), Pin(0ll + right + ox), Pin(0ll + bottom + oy)});
    // With no clip yet, it starts from the whole device area, so excluding from an unclipped DC
    // removes only that rectangle.
    std::vector<RECT> base = d->hasClip ? d->clip : DeviceArea(d);
    d->clip = exclude ? Subtract(base, r) : IntersectList(base, r);
    d->hasClip = true;
    // The reported type is that of the effective clip, not of the stored list.
    return RegionType(IntersectList(DeviceArea(d), d->clip));
}
}  // namespace

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    return ChangeClip(dc, left, top, right, bottom, false);
}
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
    return ChangeClip(dc, left, top, right, bottom, true);
}

int OffsetClipRgn(HDC dc, int dx, int dy) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return ERROR;
    // Without a clip there is nothing to move. The result is still the type of the effective area.
    if (d->hasClip) d->clip = Offset(std::move(d->clip), dx, dy);
    return RegionType(d->hasClip ? IntersectList(DeviceArea(d), d->clip) : DeviceArea(d));
}

int GetClipBox(HDC dc, LPRECT box) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d || !box) return ERROR;
    Target t = TargetOf(d);
    // The bounds are found in surface coordinates and then moved back to logical ones. An empty
    // clip keeps the Bounds result unshifted.
    RECT b = Bounds(t.clip);
    if (!t.clip.empty()) {
        b.left -= t.toSurface.x;
        b.right -= t.toSurface.x;
        b.top -= t.toSurface.y;
        b.bottom -= t.toSurface.y;
    }
    *box = b;
    return RegionType(t.clip);
}

BOOL PtVisible(HDC dc, int x, int y) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return FALSE;
    Target t = TargetOf(d);
    // Tests in surface coordinates against the same clip that drawing uses.
    const int sx = Pin(0ll + x + t.toSurface.x), sy = Pin(0ll + y + t.toSurface.y);
    for (const RECT& r : t.clip)
        if (sx >= r.left && sx < r.right && sy >= r.top && sy < r.bottom) return TRUE;
    return FALSE;
}

BOOL RectVisible(HDC dc, const RECT* rect) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d || !rect) return FALSE;
    Target t = TargetOf(d);
    std::vector<RECT> r = Normalized({Pin(0ll + rect->left + t.toSurface.x), Pin(0ll + rect->top + t.toSurface.y),
                                      Pin(0ll + rect->right + t.toSurface.x), Pin(0ll + rect->bottom + t.toSurface.y)});
    // An inverted rectangle is straightened first. An empty one is never visible.
    return IntersectList(t.clip, r).empty() ? FALSE : TRUE;
}

// ---- system colours ----
DWORD GetSysColor(int index) {
    Guard g(Lock());
    // An index out of range gives 0.
    if (index < 0 || index >= kSysColours) return 0;
    return S().sysColours[index];
}

BOOL SetSysColors(int count, const int* indices, const COLORREF* colours) {
    Guard g(Lock());
    if (count < 0 || (count > 0 && (!indices || !colours))) return FALSE;
    for (int i = 0; i < count; ++i) {
        const int k = indices[i];
        // Bad indices are skipped, not treated as failure.
        if (k < 0 || k >= kSysColours) continue;
        S().sysColours[k] = colours[i] & 0xFFFFFF;
        // The matching stock brush takes the new colour too, so existing handles to it follow. The
        // screen's pixels are not repainted.
        FindBrush(S().sysBrush[k])->colour = colours[i] & 0xFFFFFF;
    }
    return TRUE;
}

HBRUSH GetSysColorBrush(int index) {
    Guard g(Lock());
    // An index out of range gives null.
    if (index < 0 || index >= kSysColours) return nullptr;
    return S().sysBrush[index];
}

// ---- simulation controls ----
size_t win32sim::LiveGdiObjects() {
    Guard g(Lock());
    return S().live;
}

void win32sim::ResetScreen(int width, int height) { gdiinternal::SetScreenSize(width, height); }

// ---- the screen, for USER ----
void gdiinternal::SetScreenSize(int width, int height) {
    Guard g(Lock());
    // Negative sizes become 0, and the screen is cleared with the current desktop colour.
    S().screen.Reset(std::max(width, 0), std::max(height, 0), false, FromColorRef(S().sysColours[COLOR_DESKTOP]));
}
int gdiinternal::ScreenWidth() {
    Guard g(Lock());
    return S().screen.w;
}
int gdiinternal::ScreenHeight() {
    Guard g(Lock());
    return S().screen.h;
}
std::vector<uint32_t> gdiinternal::ScreenPixels(const RECT& area) {
    Guard g(Lock());
    const Surface& s = S().screen;
    // Rows are joined one after another at the clipped width. Area {-10, 0, 20, 2} on the screen
    // gives 20 by 2, so 40 pixels.
    RECT r = Intersect(area, {0, 0, s.w, s.h});
    std::vector<uint32_t> out;
    if (Empty(r)) return out;
    out.reserve(static_cast<size_t>(r.right - r.left) * (r.bottom - r.top));
    for (int y = r.top; y < r.bottom; ++y)
        out.insert(out.end(), s.px.begin() + static_cast<ptrdiff_t>(y) * s.w + r.left,
                   s.px.begin() + static_cast<ptrdiff_t>(y) * s.w + r.right);
    return out;
}
HDC gdiinternal::CreateScreenDC(HWND window, POINT origin, const std::vector<RECT>& clip) {
    Guard g(Lock());
    // The DC gets the same defaults as a memory DC, but no bitmap.
    HDC h = NewDc(true);
    Dc* d = FindDc(h);
    d->window = window;
    d->origin = origin;
    for (const RECT& r : clip)
        if (!Empty(r)) d->visible.push_back(r);
    return h;
}
bool gdiinternal::ReleaseScreenDC(HDC dc) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    // Memory DCs are refused here and left in place for DeleteDC.
    if (!d || !d->screen) return false;
    FreeDc(dc, d);
    return true;
}
HWND gdiinternal::WindowOfDC(HDC dc) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    // An unknown DC gives null, as do memory DCs and DCs made for the whole screen.
    return d ? d->window : nullptr;
}
