// Test pictures and camera frames in the layouts the driver passes through,
// and the reference results the decompressor must produce for them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vfw/vfw.h"

namespace rhtest {

// A planar 4:2:0 picture.
struct Yuv {
    int w = 0, h = 0;
    std::vector<uint8_t> data;  // Y, then U, then V
};
Yuv Pattern(int w, int h, int seed);

// Compressed camera frame with its header (RHC2 or RHS2) for this picture.
std::vector<uint8_t> Rhc2Camera(const Yuv& pic);
std::vector<uint8_t> Rhs2Camera(const Yuv& pic);  // pic is the coded picture (192 / 256 wide for 176 / 240)
// Pass-through layouts: 1 (RHC2), 2 (RHC1), 3 (RHS2), 4 (RHS1).
std::vector<uint8_t> Layout1(const Yuv& pic, int contrast, int gamma);
std::vector<uint8_t> Layout2(const Yuv& pic, int contrast, int gamma);
std::vector<uint8_t> Layout3(const Yuv& pic, int contrast, int gamma);
std::vector<uint8_t> Layout4(const Yuv& pic, int contrast, int gamma);
// A raw RHC1 payload without the signature (settings left to the registry).
std::vector<uint8_t> RawRhc1(const Yuv& pic);

// The shared decoder's picture for a compressed camera frame (kind 0 RHC2, 1 RHS2).
Yuv ReferenceDecode(int kind, const std::vector<uint8_t>& camera);
// Contrast then gamma on the luma plane, as the driver's tone tables do.
void ReferenceTone(Yuv& pic, int contrast, int gamma);
Yuv ReferenceScale(const Yuv& pic, int w, int h);
Yuv ReferenceCrop(const Yuv& pic, int w);
// 4:2:0 to bottom-up BGR with the decompressor's floating-point colour tables,
// pixel by pixel from their definition.
std::vector<uint8_t> ReferenceRgb(const Yuv& pic);
// The same with the driver's integer tables (Vorlex_ConvertYUVtoRGB).
std::vector<uint8_t> DriverRgb(const Yuv& pic);

BITMAPINFOHEADER InHeader(DWORD fourcc, LONG w, LONG h, DWORD sizeImage = 0);
BITMAPINFOHEADER OutHeader(LONG w, LONG h);

}  // namespace rhtest
