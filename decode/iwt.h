// Inverse wavelet reconstruction: coefficient blocks to a planar 4:2:0 picture.
//
// Each strip (two rows) is dequantised from its blocks, undergoes one vertical
// Haar step and three horizontal lifting levels per row, and is clamped to
// 8-bit samples. The RHC2 and RHS2 filters differ only at the row ends; the two
// formats also order their strips differently within each group of four rows.
#pragma once

#include <cstdint>

struct TQDEC_DspFuncs;

// Whole frames from the coefficient buffer, with the current set-up's size:
// the reference routines, and the same through a given routine table.
void fast_iwt(const uint8_t* huf, uint8_t* out);
void RHS2_fast_iwt(const uint8_t* huf, uint8_t* out);
void iwt_frame(const TQDEC_DspFuncs& dsp, const uint8_t* huf, uint8_t* out, bool rhs2);
// The same frame straight into bottom-up BGR24 (W*H*3 bytes), four picture
// rows at a time so they stay in cache between the stages: synthesis through
// dsp, then lumaMap on the luma when not null, then convert (a W x H 4:2:0 to
// BGR24 routine). Gives the bytes of iwt_frame, the luma mapping over the whole
// plane and one conversion of the whole frame.
void iwt_frame_rgb24(const TQDEC_DspFuncs& dsp, const uint8_t* huf, uint8_t* rgb, bool rhs2, const uint8_t* lumaMap,
                     void (*convert)(const uint8_t* src, uint8_t* dst, int W, int H));

// Dequantises nblocks blocks into strip rows r0 = strip, r1 = strip + R.
void reorder(const uint8_t* blocks, int16_t* strip, int nblocks, int R);

// Strip synthesis into two output rows `stride` bytes apart. yf/TB140yf take a
// luma strip (R = width), uvf/TB140uvf a chroma strip (R = width/2).
void yf(int16_t* strip, uint8_t* out);
void uvf(int16_t* strip, uint8_t* out);
void TB140yf(int16_t* strip, uint8_t* out);
void TB140uvf(int16_t* strip, uint8_t* out);
void iwt_strip(const TQDEC_DspFuncs& dsp, int16_t* strip, int R, uint8_t* out, int stride, bool rhs2);
// iwt_strip with the reference routines.
void iwt_strip_c(int16_t* strip, int R, uint8_t* out, int stride, bool rhs2);

// One synthesis level (see dsp.h for the argument meaning).
void fifilter(const int16_t* low, const int16_t* band, int16_t* out, int N);
void fifilter_l(const int16_t* low, const int16_t* band, uint8_t* out, int N);
void TB140fifilter(const int16_t* low, const int16_t* band, int16_t* out, int N);
void TB140fifilter_l(const int16_t* low, const int16_t* band, uint8_t* out, int N);
void iwt_vstep_c(int16_t* r0, int16_t* r1, int R);

// Largest row a strip holds, and the work-row sizes (with room for SIMD steps).
inline constexpr int IWT_MAX_ROW = 640;
