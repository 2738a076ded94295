// Packed DIBs for the bitmap family's tests, their pixels zero.
#pragma once

#include <cstddef>
#include <vector>

#include "dib/dib.h"

// A 40-byte header DIB with its colour table sized by clrUsed (or the bit count).
inline std::vector<char> InfoDib(int width, int height, int bits, DWORD clrUsed = 0, DWORD sizeImage = 0,
                                 DWORD compression = BI_RGB) {
    int colours = clrUsed ? int(clrUsed) : bits <= 8 ? (1 << bits) : 0;
    int stride = (width * bits + 31) / 32 * 4;
    std::vector<char> d(40 + colours * 4 + size_t(stride) * height);
    DibWr32(&d[bih::biSize], 40);
    DibWr32(&d[bih::biWidth], width);
    DibWr32(&d[bih::biHeight], height);
    DibWr16(&d[bih::biPlanes], 1);
    DibWr16(&d[bih::biBitCount], bits);
    DibWr32(&d[bih::biCompression], compression);
    DibWr32(&d[bih::biSizeImage], sizeImage);
    DibWr32(&d[bih::biClrUsed], clrUsed);
    return d;
}

// A 12-byte header DIB with a full table of triples.
inline std::vector<char> CoreDib(int width, int height, int bits) {
    int colours = bits <= 8 ? (1 << bits) : 0;
    int stride = (width * bits + 31) / 32 * 4;
    std::vector<char> d(12 + colours * 3 + size_t(stride) * height);
    DibWr32(&d[0], 12);
    DibWr16(&d[4], width);
    DibWr16(&d[6], height);
    DibWr16(&d[8], 1);
    DibWr16(&d[10], bits);
    return d;
}
