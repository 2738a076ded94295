// Packed device-independent bitmaps: header queries, bitmap files, painting,
// device-dependent bitmaps, the thumbnail builder and bilinear resampling.
// Compiled into the data source and the preview library alike; where their
// argument forms differ both are here as overloads. Parameter types follow
// the preview library's exported prototypes (void* for handles), since its
// decorated names encode them.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"

// BI_RGB, BI_RLE8 and BI_RLE4 come with windows.h.
inline constexpr int kBitmapInfoHeaderSize = 40;
inline constexpr int kBitmapFileHeaderSize = 14;
inline constexpr WORD kBitmapFileType = 0x4D42;  // "BM"

// Field offsets of a BITMAPINFOHEADER.
namespace bih {
inline constexpr int biSize = 0, biWidth = 4, biHeight = 8, biPlanes = 12, biBitCount = 14, biCompression = 16,
                     biSizeImage = 20, biXPelsPerMeter = 24, biYPelsPerMeter = 28, biClrUsed = 32,
                     biClrImportant = 36;
}
// BITMAPCOREHEADER: bcSize 0 (4 bytes), bcWidth 4, bcHeight 6, bcPlanes 8, bcBitCount 10.

inline uint16_t DibRd16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t DibRd32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void DibWr16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void DibWr32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

DWORD DIBWidth(char* dib);
DWORD DIBHeight(char* dib);
WORD DIBNumColors(char* dib);
char* FindDIBBits(char* dib);
// Bitmap file to an unlocked handle holding the packed DIB; nullptr on failure.
HGLOBAL DIB_ReadFile(char* fileName);
// The preview library's internal reader: DIB_ReadFile's block, handed over
// locked (GlobalHandle of the result leads back to it); nullptr on failure.
char* DIB_ReadFileLocked(char* fileName);
// 1 on success, 0 on failure; recomputes and stores biSizeImage unless RLE.
int DIB_SaveFile(char* dib, char* fileName);
// The preview library's form: the handle (locked for the write) when given,
// else the pointer.
int DIB_SaveFile(void* dibHandle, char* dib, char* fileName);

// A palette of the colour table when DIBNumColors is non-zero, else nullptr.
HPALETTE DIB_CreatePalette(char* dib);
// Bitmap file to a screen-compatible bitmap; nullptr on failure.
HBITMAP BMP_ReadDIBFile(char* fileName);
// Screen-compatible bitmap of a DIB handle, realised with `palette` if given.
HBITMAP DIB_ToBitmap(void* dib, void* palette);
// Whole DIB at 0, 0; the scan lines set, 0 for a null handle.
int PaintDIB(void* dc, void* dib);
// Source rectangle (top-down coordinates) into the destination, stretched
// when the sizes differ.
int PaintDIB_Rect(void* dc, tagRECT* dst, tagRECT* src, void* dib);
// Tiles the DIB over the rectangle from the multiples of its size at or
// before the rectangle's corner; 1, or 0 for a null argument.
int DIB_PaintBkGnd(void* dc, tagRECT* rect, void* dib);
// 64 x 48 24-bit DIB from a 6144-byte UYVY thumbnail; unlocked handle or nullptr.
HGLOBAL DIB_FromDunmere(unsigned char* thumbnail);
// Bilinear resize of a DIB handle; a new unlocked handle, the source left unlocked.
HGLOBAL DIB_Resample(HGLOBAL dib, unsigned short width, unsigned short height);

// The resampling itself, on a locked source; the result is unlocked. Shared by
// DIB_Resample and the preview library's ResampleImage_2. Bit counts 8, 16, 24
// and 32 only: narrower pixels would make the byte-wise rule run off the rows.
HGLOBAL DIB_ResamplePacked(const char* src, unsigned short width, unsigned short height);
