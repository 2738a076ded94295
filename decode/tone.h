// Tone curves for software contrast and gamma on decoded luma.
//
// Contrast (0..10000) draws an S-curve through five control points as two
// quadratic Bezier segments, flattened by subdivision in 8-bit fixed point and
// rasterised with an integer line walk, in screen coordinates (y downwards).
// Gamma (0..9) picks one of ten power curves. Both combine into gApplyTbl.
// Every table is rebuilt only when its input value changes.
#pragma once

#include <cstdint>

struct TONE_Point {
    int32_t x, y;
};

struct TONE_Curve {
    int32_t count;
    TONE_Point pt[65];
};

inline constexpr int TONE_MAX_POINTS = 1000;

extern const uint8_t gammatbl[10][256];
extern uint8_t TONE_gammaTbl[256];
extern uint8_t rgbCurveMap[256];
extern uint8_t gApplyTbl[256];
extern TONE_Curve rgbCurve;
extern TONE_Point ptBez[TONE_MAX_POINTS];
extern TONE_Point ptLine[TONE_MAX_POINTS];
extern const int gFraction;
extern const int gSamePointCutin;

// Flattener state.
extern TONE_Point* CURVE_pOutPtAry;
extern int CURVE_idxOutPt;
extern int CURVE_totalOutPt;

// Rebuilds what changed and recombines gApplyTbl (contrast first, then gamma).
// Both zero: nothing is touched.
void TONE_MakeCGTbl(int contrast, int gamma);
// Maps W*H luma bytes in place through gApplyTbl.
void TONE_ApplyTbl(uint8_t* luma, int W, int H);
void TONE_TableMapping(uint8_t* buffer, long count, const uint8_t* table);
void TONE_CalGammaTbl(int gamma);
void CONTRAST_MakeTable(const int* contrast);
int CalRgbCurveMap();
int calc_draw_table(int count, const TONE_Point* points, TONE_Point* out);
int calc_bezpts(int index, int count, const TONE_Point* points, TONE_Point* out, int* outCount);
void CURVE_quadratic(const TONE_Point* p0, const TONE_Point* p1, const TONE_Point* p2, TONE_Point* out, int* outCount);
void r_draw_quadratic(const TONE_Point seg[3]);
void split_quadratic(const TONE_Point seg[3], TONE_Point left[3], TONE_Point right[3]);
bool isSamePoint(const TONE_Point& a, const TONE_Point& b);
void CURVE_MoveTo(int x, int y);
void CURVE_LineTo(int x, int y);
int GetLinePts(int x0, int y0, int x1, int y1, int* count, TONE_Point* out);

// Forgets every cached value (the next call rebuilds everything); for tests.
void TONE_ResetCache();
