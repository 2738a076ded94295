/*
 * Builds the 256-entry luma lookup that TONE_ApplyTbl maps through. Contrast is an S-curve from
 * five control points: it is flattened into ptBez, rasterised into ptLine and sampled into
 * rgbCurveMap. Gamma copies one row of gammatbl into TONE_gammaTbl. TONE_MakeCGTbl composes the
 * two as gApplyTbl[x] = TONE_gammaTbl[rgbCurveMap[x]]. The flattener passes its output array and
 * write index through the CURVE_ globals, and cached inputs skip rebuilding when a value repeats.
 */
#include "decode/tone.h"

const uint8_t gammatbl[10][256] = {
#include "decode/tone_gamma_table.inc"
};

uint8_t TONE_gammaTbl[256];
uint8_t rgbCurveMap[256];
uint8_t gApplyTbl[256];
TONE_Curve rgbCurve;
TONE_Point ptBez[TONE_MAX_POINTS];
TONE_Point ptLine[TONE_MAX_POINTS];
const int gFraction = 8;
const int gSamePointCutin = 32;

TONE_Point* CURVE_pOutPtAry = nullptr;
int CURVE_idxOutPt = 0;
int CURVE_totalOutPt = 0;

namespace {

// These two hold raw arguments, while the next two hold clamped values, so a new raw value that
// clamps to the same number redraws nothing.
int g_cachedContrast = -1;  // last handed to TONE_MakeCGTbl
int g_cachedGamma = -1;
int g_drawnContrast = -1;   // last drawn by CONTRAST_MakeTable
int g_selectedGamma = -1;   // last selected by TONE_CalGammaTbl

void Identity(uint8_t* t) {
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
}

inline int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

void TONE_ResetCache() {
    g_cachedContrast = g_cachedGamma = g_drawnContrast = g_selectedGamma = -1;
}

void TONE_TableMapping(uint8_t* buffer, long count, const uint8_t* table) {
    if (buffer == nullptr || table == nullptr) return;
    for (long i = 0; i < count; ++i) buffer[i] = table[buffer[i]];
}

void TONE_ApplyTbl(uint8_t* luma, int W, int H) {
    TONE_TableMapping(luma, static_cast<long>(W) * H, gApplyTbl);
}

void TONE_CalGammaTbl(int gamma) {
    if (gamma < 0) gamma = 0;
    if (gamma > 9) gamma = 9;
    if (gamma == g_selectedGamma) return;
    g_selectedGamma = gamma;
    for (int i = 0; i < 256; ++i) TONE_gammaTbl[i] = gammatbl[gamma][i];
}

void TONE_MakeCGTbl(int contrast, int gamma) {
    // Returning before recombining leaves gApplyTbl as the last call built it.
    if (contrast == 0 && gamma == 0) return;
    if (contrast != g_cachedContrast) {
        g_cachedContrast = contrast;
        if (contrast == 0) {
            Identity(rgbCurveMap);
            // Recording 0 makes a later contrast that clamps to 0 keep this identity instead of
            // drawing the curve.
            g_drawnContrast = 0;
        } else {
            CONTRAST_MakeTable(&contrast);
        }
    }
    if (gamma != g_cachedGamma) {
        g_cachedGamma = gamma;
        if (gamma == 0) {
            Identity(TONE_gammaTbl);
            g_selectedGamma = 0;
        } else {
            TONE_CalGammaTbl(gamma);
        }
    }
    for (int i = 0; i < 256; ++i) gApplyTbl[i] = TONE_gammaTbl[rgbCurveMap[i]];
}

void CONTRAST_MakeTable(const int* contrast) {
    int c = *contrast;
    if (c < 0) c = 0;
    if (c > 10000) c = 10000;
    if (c == g_drawnContrast) return;
    g_drawnContrast = c;
    rgbCurve.count = 5;
    rgbCurve.pt[0] = {0, 255};
    rgbCurve.pt[2] = {128, 128};
    rgbCurve.pt[4] = {255, 0};
    if (c > 0) {
        // In screen coordinates (y down), c = 1 gives (64,192) and (191,63), nearly the diagonal,
        // so the map is close to identity. c = 10000 gives (128,255) and (128,0), the steepest S
        // through (128,128).
        rgbCurve.pt[1] = {(64 * c + 640000) / 10000, (63 * c + 1920000) / 10000};
        rgbCurve.pt[3] = {(1920000 - 64 * c) / 10000, (640000 - 64 * c) / 10000};
    } else {
        rgbCurve.pt[1] = {0, 128};
        rgbCurve.pt[3] = {255, 128};
    }
    CalRgbCurveMap();
}

// For each x it takes the first rasterised point with that x and flips it back from screen y as
// 255 - y. Points repeated where segments join do no harm, because the first match wins.
int CalRgbCurveMap() {
    const int n = calc_draw_table(rgbCurve.count, rgbCurve.pt, ptBez);
    int m = 0;
    for (int k = 1; k < n; ++k) {
        GetLinePts(ptBez[k - 1].x, ptBez[k - 1].y, ptBez[k].x, ptBez[k].y, &m, ptLine);
    }
    for (int x = 0; x < 256; ++x) {
        uint8_t v = static_cast<uint8_t>(x);  // only reached by a non-monotonic curve
        for (int j = 0; j < m; ++j) {
            if (ptLine[j].x == x) {
                v = static_cast<uint8_t>(255 - ptLine[j].y);
                break;
            }
        }
        rgbCurveMap[x] = v;
    }
    return 1;
}

int calc_draw_table(int count, const TONE_Point* points, TONE_Point* out) {
    int outCount = 0;
    // Segments share endpoints: with five points, i = 0 draws 0-1-2 and i = 2 draws 2-3-4.
    for (int i = 0; i + 2 < count; i += 2) calc_bezpts(i, count, points, out, &outCount);
    return outCount;
}

int calc_bezpts(int index, int count, const TONE_Point* points, TONE_Point* out, int* outCount) {
    CURVE_totalOutPt = 0;
    if (index + 2 < count) CURVE_quadratic(&points[index], &points[index + 1], &points[index + 2], out, outCount);
    return CURVE_totalOutPt;
}

void CURVE_quadratic(const TONE_Point* p0, const TONE_Point* p1, const TONE_Point* p2, TONE_Point* out, int* outCount) {
    CURVE_pOutPtAry = out;
    CURVE_idxOutPt = *outCount;
    // Scaling by 256 (8 fractional bits) lets the repeated halvings keep sub-pixel precision.
    const TONE_Point seg[3] = {
        {p0->x << gFraction, p0->y << gFraction},
        {p1->x << gFraction, p1->y << gFraction},
        {p2->x << gFraction, p2->y << gFraction},
    };
    r_draw_quadratic(seg);
    *outCount = CURVE_idxOutPt;
}

void split_quadratic(const TONE_Point seg[3], TONE_Point left[3], TONE_Point right[3]) {
    // Splits at t = 1/2; m is on the curve, and the two halves share it.
    const TONE_Point a = {(seg[0].x + seg[1].x) >> 1, (seg[0].y + seg[1].y) >> 1};
    const TONE_Point b = {(seg[1].x + seg[2].x) >> 1, (seg[1].y + seg[2].y) >> 1};
    const TONE_Point m = {(a.x + b.x) >> 1, (a.y + b.y) >> 1};
    left[0] = seg[0];
    left[1] = a;
    left[2] = m;
    right[0] = m;
    right[1] = b;
    right[2] = seg[2];
}

bool isSamePoint(const TONE_Point& a, const TONE_Point& b) {
    const int dx = a.x - b.x, dy = a.y - b.y;
    // 32 units at 8 fractional bits is 1/8 pixel on each axis.
    return (dx < 0 ? -dx : dx) <= gSamePointCutin && (dy < 0 ? -dy : dy) <= gSamePointCutin;
}

void r_draw_quadratic(const TONE_Point seg[3]) {
    TONE_Point left[3], right[3];
    split_quadratic(seg, left, right);
    // A piece counts as flat when its control point is within 1/8 pixel of the curve midpoint. It
    // is then emitted as two lines in whole pixels, and MoveTo drops a start that repeats the
    // previous end.
    if (isSamePoint(seg[1], left[2])) {
        CURVE_MoveTo(seg[0].x >> gFraction, seg[0].y >> gFraction);
        CURVE_LineTo(seg[1].x >> gFraction, seg[1].y >> gFraction);
        CURVE_LineTo(seg[2].x >> gFraction, seg[2].y >> gFraction);
        return;
    }
    r_draw_quadratic(left);
    r_draw_quadratic(right);
}

void CURVE_MoveTo(int x, int y) {
    if (CURVE_idxOutPt > 0) {
        const TONE_Point& last = CURVE_pOutPtAry[CURVE_idxOutPt - 1];
        if (last.x == x && last.y == y) return;
    }
    CURVE_LineTo(x, y);
}

void CURVE_LineTo(int x, int y) {
    // Points past TONE_MAX_POINTS are dropped silently.
    if (CURVE_idxOutPt >= TONE_MAX_POINTS) return;
    CURVE_pOutPtAry[CURVE_idxOutPt++] = {x, y};
}

// Steps one unit along the major axis and carries the minor axis in an error sum. It appends the
// start plus one point per step, max(|dx|,|dy|) + 1 points, capped at TONE_MAX_POINTS. (0,0) to
// (4,2) gives (0,0), (1,0), (2,1), (3,1), (4,2).
int GetLinePts(int x0, int y0, int x1, int y1, int* count, TONE_Point* out) {
    const int before = *count;
    auto append = [&](int x, int y) {
        if (*count < TONE_MAX_POINTS) out[(*count)++] = {x, y};
    };
    const int dx = x1 - x0, dy = y1 - y0;
    const int sx = Sign(dx), sy = Sign(dy);
    const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    int e = 0, x = x0, y = y0;
    append(x, y);
    // Equal |dx| and |dy| take the y-major branch, which then steps diagonally.
    if (ay < ax) {
        for (int i = 0; i < ax; ++i) {
            x += sx;
            e += ay;
            if (e >= ax) {
                y += sy;
                e -= ax;
            }
            append(x, y);
        }
    } else {
        for (int i = 0; i < ay; ++i) {
            e += ax;
            if (e >= ay) {
                x += sx;
                e -= ay;
            }
            y += sy;
            append(x, y);
        }
    }
    return *count - before;
}
