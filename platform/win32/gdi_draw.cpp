// Lines, rectangles and pixels.
#include <algorithm>
#include <cstdlib>

#include "platform/win32/gdi_state.h"

using namespace gdi;

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// Mix modes as raster operations: the mix is a pattern-and-destination ROP3.
DWORD MixRop(const Dc* d) { return DWORD(Rop3FromRop2(d->rop2)) << 16; }

// Takes rectangles already in surface coordinates and passes each to Raster in turn with no
// source. Overlapping rectangles are drawn twice, which matters for XOR-style raster operations.
void FillSurfaceRects(Target& t, const std::vector<RECT>& rects, const Pattern& pat, DWORD rop) {
    for (const RECT& r : rects) Raster(t, r, nullptr, pat, rop);
}

// The sums are formed in long long, so adding the offset to an extreme int cannot overflow before
// Pin is applied to each edge.
RECT ToSurface(const Target& t, long long l, long long tp, long long r, long long b) {
    return {Pin(l + t.toSurface.x), Pin(tp + t.toSurface.y), Pin(r + t.toSurface.x), Pin(b + t.toSurface.y)};
}

// Checks the surface bounds first, then looks for any clip rectangle that holds the point, with
// right and bottom edges excluded. On an 800-wide surface, sx = 800 is outside.
bool InClip(const Target& t, int sx, int sy) {
    if (sx < 0 || sy < 0 || sx >= t.surf->w || sy >= t.surf->h) return false;
    for (const RECT& r : t.clip)
        if (sx >= r.left && sx < r.right && sy >= r.top && sy < r.bottom) return true;
    return false;
}

// One point per step along the major axis, the minor axis rounded to the
// nearest pixel (halves away from the start); the end point is not drawn.
// Only the steps that can reach the clip are walked, so far-off end points
// cost nothing.
void DrawLine(Dc* d, Target& t, POINT a, POINT b) {
    Pen* pen = FindPen(d->pen);
    // Nothing is drawn when there is no pen, the pen is PS_NULL or the clip is empty. The
    // bounding-box step below reads t.clip[0], so it needs a clip that is not empty.
    if (!pen || pen->style == PS_NULL || t.clip.empty()) return;
    const Pattern pat = SolidPattern(DeviceColour(*t.surf, pen->colour));
    const DWORD rop = MixRop(d);
    // For a width of 3, half is 1 and the square spans p-1..p+1. For a width of 4, half is 2 and
    // the square spans p-2..p+1.
    const int w = pen->width, half = w / 2;
    const long long x0 = Pin(0ll + a.x + t.toSurface.x), y0 = Pin(0ll + a.y + t.toSurface.y);
    const long long x1 = Pin(0ll + b.x + t.toSurface.x), y1 = Pin(0ll + b.y + t.toSurface.y);
    const long long dx = x1 - x0, dy = y1 - y0;
    // n is the number of steps, the longer of the two spans. For (0,0) to (10,3), n = 10, and
    // points are drawn for steps 0 to 9.
    const long long n = std::max(std::llabs(dx), std::llabs(dy));
    // A zero-length line draws nothing. This early return also keeps n non-zero, since n is used
    // as a divisor in the rounding below.
    if (n == 0) return;
    // The bounding box of all clip rectangles limits the walk, so no point outside it is ever
    // visited.
    RECT box = t.clip[0];
    for (const RECT& c : t.clip) box = {std::min(box.left, c.left), std::min(box.top, c.top),
                                        std::max(box.right, c.right), std::max(box.bottom, c.bottom)};
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const long long major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
    const long long dMinor = xMajor ? dy : dx;
    const int sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1, sMinor = dMinor < 0 ? -1 : 1;
    // A square of side w at p covers [p - half, p - half + w).
    const long long lo = (xMajor ? box.left : box.top) + half - w + 1, hi = (xMajor ? box.right : box.bottom) + half;
    const long long mlo = (xMajor ? box.top : box.left) + half - w + 1, mhi = (xMajor ? box.bottom : box.right) + half;
    // Turns the range of major coordinates into step indices. Going backwards, major = major0 - i,
    // so major <= hi - 1 needs i >= major0 - (hi - 1).
    long long first = sMajor > 0 ? lo - major0 : major0 - (hi - 1);
    long long last = sMajor > 0 ? hi - 1 - major0 : major0 - lo;
    // The clamp to 0..n-1 leaves out the end point, step n. If first ends up above last, the loop
    // does not run.
    first = std::max(first, 0ll);
    last = std::min(last, n - 1);
    for (long long i = first; i <= last; ++i) {
        const long long major = major0 + sMajor * i;
        // This computes floor(i*|dMinor|/n + 1/2). For (0,0) to (10,3) at i = 5, the value is (30
        // + 10) / 20 = 2, so the exact value 1.5 rounds to 2.
        const long long minor = minor0 + sMinor * ((2 * i * std::llabs(dMinor) + n) / (2 * n));
        // Skips steps whose square cannot reach the clip box on the minor axis.
        if (minor < mlo || minor >= mhi) continue;
        const long long x = xMajor ? major : minor, y = xMajor ? minor : major;
        Raster(t, {static_cast<LONG>(x - half), static_cast<LONG>(y - half), static_cast<LONG>(x - half + w),
                   static_cast<LONG>(y - half + w)},
               nullptr, pat, rop);
    }
}
}  // namespace

// The current position moves to (x, y) even when nothing is drawn, for example with a null pen.
// Because DrawLine leaves out the end point, the pixel at (x, y) itself stays untouched.
BOOL LineTo(HDC dc, int x, int y) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return FALSE;
    Target t = TargetOf(d);
    DrawLine(d, t, d->pos, {x, y});
    d->pos = {x, y};
    Written(d);
    return TRUE;
}

// Each segment leaves out its own end point, so a shared vertex is drawn once, as the start of the
// next segment. The last point is not drawn. The DC's current position is neither used nor
// changed.
BOOL Polyline(HDC dc, const POINT* points, int count) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d || !points || count < 2) return FALSE;
    Target t = TargetOf(d);
    for (int i = 1; i < count; ++i) DrawLine(d, t, points[i - 1], points[i]);
    Written(d);
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return FALSE;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    Target t = TargetOf(d);
    const DWORD rop = MixRop(d);
    Pen* pen = FindPen(d->pen);
    const bool nullPen = !pen || pen->style == PS_NULL;
    // With a pen, the border lies inside the rectangle's own edges, and the brush fills what
    // remains.
    RECT inner = ToSurface(t, left, top, right, bottom);
    if (nullPen) {
        // As the platform does: without a pen the figure is a pixel smaller.
        --inner.right;
        --inner.bottom;
    } else {
        const int w = pen->width;
        const RECT outer = inner;
        std::vector<RECT> edges;
        for (RECT e : {RECT{outer.left, outer.top, outer.right, outer.top + w},
                       RECT{outer.left, outer.bottom - w, outer.right, outer.bottom},
                       RECT{outer.left, outer.top, outer.left + w, outer.bottom},
                       RECT{outer.right - w, outer.top, outer.right, outer.bottom}}) {
            // Each pixel once, so XOR mixes do not cancel at the corners.
            for (const RECT& r : Subtract(IntersectList({e}, {outer}), edges)) edges.push_back(r);
        }
        FillSurfaceRects(t, edges, SolidPattern(DeviceColour(*t.surf, pen->colour)), rop);
        // When 2w reaches the width or height, inner is empty and the Empty check below skips the
        // fill.
        inner = {outer.left + w, outer.top + w, outer.right - w, outer.bottom - w};
    }
    // The fill uses the same mix as the border. A brush whose realized pattern is none leaves the
    // inside untouched.
    const Pattern pat = RealizeBrush(t, FindBrush(d->brush));
    if (!pat.none && !Empty(inner)) Raster(t, inner, nullptr, pat, rop);
    Written(d);
    return TRUE;
}

namespace {
// FillRect and friends take a system colour index + 1 in place of a brush.
Brush* BrushArg(HBRUSH brush) {
    const auto v = reinterpret_cast<uintptr_t>(brush);
    // Handle values never go below 0x10000, so 1 to 31 cannot be real handles. For example,
    // COLOR_BTNFACE + 1 = 16 maps to GetSysColorBrush(15).
    if (v >= 1 && v <= 31) return FindBrush(GetSysColorBrush(static_cast<int>(v - 1)));
    return FindBrush(brush);
}
}  // namespace

// Always uses PATCOPY, whatever the DC's ROP2. The return value is 1 even when nothing is drawn,
// as long as the DC, rectangle and brush are valid.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    Brush* b = BrushArg(brush);
    if (!d || !rect || !b) return 0;
    Target t = TargetOf(d);
    const RECT r = ToSurface(t, rect->left, rect->top, rect->right, rect->bottom);
    const Pattern pat = RealizeBrush(t, b);
    if (!pat.none && !Empty(r)) Raster(t, r, nullptr, pat, PATCOPY);
    Written(d);
    return 1;
}

// Draws a one-pixel frame as four strips. The strips overlap at the corners, which does no harm
// under PATCOPY. An empty rectangle returns 1 without drawing.
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    Brush* b = BrushArg(brush);
    if (!d || !rect || !b) return 0;
    Target t = TargetOf(d);
    const RECT r = ToSurface(t, rect->left, rect->top, rect->right, rect->bottom);
    if (Empty(r)) return 1;
    const Pattern pat = RealizeBrush(t, b);
    if (!pat.none)
        FillSurfaceRects(t,
                         {{r.left, r.top, r.right, r.top + 1},
                          {r.left, r.bottom - 1, r.right, r.bottom},
                          {r.left, r.top, r.left + 1, r.bottom},
                          {r.right - 1, r.top, r.right, r.bottom}},
                         pat, PATCOPY);
    Written(d);
    return 1;
}

// DSTINVERT reads only the destination, so an empty Pattern is passed.
BOOL InvertRect(HDC dc, const RECT* rect) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d || !rect) return FALSE;
    Target t = TargetOf(d);
    const RECT r = ToSurface(t, rect->left, rect->top, rect->right, rect->bottom);
    if (!Empty(r)) Raster(t, r, nullptr, Pattern{}, DSTINVERT);
    Written(d);
    return TRUE;
}

namespace {
// Single pixels of a DIB section go straight to its memory rather than
// through a copy of all of it.
Bitmap* DibOf(const Dc* d) {
    // Screen DCs never write straight to DIB memory. Only a memory DC whose selected bitmap is a
    // DIB section takes this path.
    if (d->screen) return nullptr;
    Bitmap* bm = FindBitmap(d->bitmap);
    return bm && bm->isDib ? bm : nullptr;
}
}  // namespace

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return CLR_INVALID;
    Bitmap* dib = DibOf(d);
    // When there is a DIB, the target is built on the bitmap's own surface rather than through
    // SurfaceOf. That surface is still used for the bounds check and the colour conversion.
    Target t = TargetOf(d, !dib);
    const int sx = Pin(0ll + x + t.toSurface.x), sy = Pin(0ll + y + t.toSurface.y);
    // A point off the surface or outside the clip returns CLR_INVALID and writes nothing.
    if (!InClip(t, sx, sy)) return CLR_INVALID;
    const uint32_t p = DeviceColour(*t.surf, colour);
    if (dib) {
        const size_t row = dib->dib.MemRow(sy);
        DibPut(dib->dib, dib->dibBits.get(), sx, row, p);
        // The returned colour is read back from DIB memory, so it is the colour as stored at the
        // DIB's bit depth, not the one requested.
        return ToColorRef(DibGet(dib->dib, dib->dibBits.get(), sx, row));
    }
    // Surface pixels are stored row by row, w per row, starting with the top row.
    t.surf->px[static_cast<size_t>(sy) * t.surf->w + sx] = p;
    return ToColorRef(p);
}

// Succeeds exactly when SetPixel would not return CLR_INVALID.
BOOL SetPixelV(HDC dc, int x, int y, COLORREF colour) { return SetPixel(dc, x, y, colour) != CLR_INVALID; }

COLORREF GetPixel(HDC dc, int x, int y) {
    Guard g(Lock());
    Dc* d = FindDc(dc);
    if (!d) return CLR_INVALID;
    Bitmap* dib = DibOf(d);
    Target t = TargetOf(d, !dib);
    const int sx = Pin(0ll + x + t.toSurface.x), sy = Pin(0ll + y + t.toSurface.y);
    if (!InClip(t, sx, sy)) return CLR_INVALID;
    // A DIB pixel is read straight from the section's memory, using the same row mapping as
    // SetPixel.
    if (dib) return ToColorRef(DibGet(dib->dib, dib->dibBits.get(), sx, dib->dib.MemRow(sy)));
    return ToColorRef(t.surf->px[static_cast<size_t>(sy) * t.surf->w + sx]);
}
