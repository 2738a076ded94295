// Pixmend: develops a raw 640x480 mosaic frame into luma and two colour
// differences. The one exported entry point is RawToRGB.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define PIXMEND_API __attribute__((visibility("default")))
#else
#define PIXMEND_API
#endif

extern "C" {

// Arguments in the library's documented order: four site offsets (sites 1, 3,
// -1, -3), four gains (1/64), mosaic phase, black level, luma contrast factor
// and pivot, sharpening strength (1/32), the 3x3 matrix (1/2048) row by row,
// the raw frame (overwritten with the sharpened luma) and the 921600-byte
// output (bottom row first; luma, first and second colour difference).
PIXMEND_API void RawToRGB(int offset1, int offset3, int offsetM1, int offsetM3,
                          int gain1, int gain3, int gainM1, int gainM3,
                          int phase, int black, float contrast, int pivot, int strength,
                          int m11, int m12, int m13, int m21, int m22, int m23,
                          int m31, int m32, int m33,
                          unsigned char* raw, unsigned char* out);

}  // extern "C"
