// Colour conversion (4:2:0 to bottom-up BGR24) and integer size adaptation.
#pragma once

#include <cstdint>

// Chroma contributions in 16.16 fixed point, index = 8-bit chroma sample.
extern const int32_t crv_tab[256];  // 1.402 (c - 128), V to red
extern const int32_t cbu_tab[256];  // 1.772 (c - 128), U to blue
extern const int32_t cgu_tab[256];  // 0.344 (c - 128), U to green
extern const int32_t cgv_tab[256];  // 0.714 (c - 128), V to green
// y * 65536, built by Vorlex_init_dither_tab.
extern int32_t tab_65536[256];
// Clamp table: clp[k] = clamp(k - 384, 0, 255), built by initdecoder.
extern uint8_t clp[1024];

void initdecoder();
void Vorlex_init_dither_tab();

// Converts a W x H 4:2:0 frame (W, H even) into W*H*3 bytes of BGR24, last
// picture row first. Uses the routine table in force; _c is the reference.
void Vorlex_ConvertYUVtoRGB(const uint8_t* src, uint8_t* dst, int W, int H);
void Vorlex_ConvertYUVtoRGB_c(const uint8_t* src, uint8_t* dst, int W, int H);

// Size adaptation between the camera's sizes and the offered ones. Supported:
// 160x120 -> 80x60, 128x96 (drop), 176x144 (repeat); 320x240 -> 240x180
// (drop), 352x288 (repeat). ScaleUpOrDown returns false and writes nothing
// for any other pair.
bool ScaleUpOrDown(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int dstW, int dstH);
bool ScaleSupported(int srcW, int srcH, int dstW, int dstH);
void ScaleDown(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int dstW, int dstH);
void ScaleUp(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int dstW, int dstH);
