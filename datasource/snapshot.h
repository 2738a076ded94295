// Steps of DS_ProcessSnapshot, separately testable.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kSnapHeaderBytes = 30;

// Rows of the luma, first and second colour difference, in mosaic colour
// order A, G, C, with 11 fraction bits.
extern const int kDS_BaseMatrix[3][3];

// Fields of the raw snapshot header that the development uses.
struct DS_SnapHeader {
    int format;       // byte 0: 0 -> 16-bit samples, 2 -> 8-bit samples
    int offset[4];    // RawToRGB arguments 1-4
    int gain[4];      // arguments 5-8
    int8_t camera[9]; // the camera's colour matrix, Q4, row-major
    int black;        // argument 10
};
// Needs kSnapHeaderBytes bytes.
DS_SnapHeader DS_DecodeSnapHeader(const uint8_t* raw);
// R = (A x M) / 16, element by element, truncated toward zero.
void DS_ConversionMatrix(const int8_t camera[9], int out[9]);
// Bytes of samples a format needs for a W x H picture (0 for unknown formats).
size_t DS_SampleBytes(int format, int width, int height);
// Unpacks `bytes` sample bytes into the zero-filled W x H plane.
void DS_UnpackSamples(int format, const uint8_t* samples, size_t bytes, uint8_t* plane, int width, int height);
// Passes the luma of W x H (Y, V, U) triples through the tone table in force,
// by way of the plane `luma` (W x H bytes at least).
void DS_ToneLuma(uint8_t* pixels, uint8_t* luma, int width, int height);
// Luma and the two signed colour differences to blue, green, red, in place.
void DS_YuvToBgr(uint8_t* pixels, size_t count);
