/*
 * Reads, writes, measures and builds packed DIBs kept in global memory blocks. The header queries
 * accept both the 40-byte info header and the 12-byte core header, picking field offsets by the
 * size word, and FindDIBBits combines them to step over the header and colour table. Bitmap files
 * load into a block holding everything after the 14-byte file header, and save by writing a new
 * file header ahead of the DIB once biSizeImage is recomputed. DIB_FromDunmere converts a
 * thumbnail through a static buffer into a 64 x 48 24-bit DIB, and DIB_ResamplePacked builds a new
 * DIB of any size by bilinear interpolation, which DIB_Resample wraps in the lock and unlock of
 * the source handle.
 */
#include "dib/dib.h"

#include <cstring>

namespace {

// Only a size word of exactly 40 selects info-header offsets; any other size is read with the
// core-header layout.
bool IsInfoHeader(const char* dib) { return DibRd32(dib) == kBitmapInfoHeaderSize; }

WORD BitCount(const char* dib) {
    return IsInfoHeader(dib) ? DibRd16(dib + bih::biBitCount) : DibRd16(dib + 10);
}

// 6144 bytes: 64 x 48 pixels, two per four bytes.
constexpr int kThumbW = 64, kThumbH = 48, kThumbBytes = kThumbW * kThumbH * 2;
unsigned char g_thumb[kThumbBytes];

// Clamps to plus or minus 1e9 first so the float always fits an int, then to 0..255: 300.7 gives
// 255 and -4.2 gives 0.
uint8_t ClampByte(float v) {
    int i = static_cast<int>(v < -1.0e9f ? -1.0e9f : v > 1.0e9f ? 1.0e9f : v);
    return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

}  // namespace

// Core headers hold 16-bit width and height at offsets 4 and 6; an info header's negative,
// top-down height comes back as its two's-complement DWORD, which callers casting to int see as
// negative again.
DWORD DIBWidth(char* dib) { return IsInfoHeader(dib) ? DibRd32(dib + bih::biWidth) : DibRd16(dib + 4); }

DWORD DIBHeight(char* dib) { return IsInfoHeader(dib) ? DibRd32(dib + bih::biHeight) : DibRd16(dib + 6); }

// A non-zero biClrUsed wins, truncated to WORD; otherwise 1-, 4- and 8-bit DIBs get full tables of
// 2, 16 or 256 entries and deeper ones none.
WORD DIBNumColors(char* dib) {
    if (IsInfoHeader(dib)) {
        DWORD used = DibRd32(dib + bih::biClrUsed);
        if (used) return static_cast<WORD>(used);
    }
    switch (BitCount(dib)) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        default: return 0;
    }
}

// Table entries are 4-byte quads after an info header and 3-byte triples after a core header: an
// 8-bit info DIB with biClrUsed 0 has its bits at 40 + 256 * 4 = 1064, a core one at 12 + 256 * 3
// = 780.
char* FindDIBBits(char* dib) {
    DWORD size = DibRd32(dib);
    return dib + size + DIBNumColors(dib) * (IsInfoHeader(dib) ? 4 : 3);
}

namespace {

// Both readers in one: with `locked` the block keeps the lock taken for
// reading and its address goes there.
HGLOBAL ReadDibFile(char* fileName, char** locked) {
    OFSTRUCT of;
    HFILE f = OpenFile(fileName, &of, OF_READWRITE);
    if (f == HFILE_ERROR) return nullptr;
    LONG length = _llseek(f, 0, FILE_END);
    _llseek(f, 0, FILE_BEGIN);
    unsigned char header[kBitmapFileHeaderSize];
    // Files shorter than a file header, a short header read and a type other than kBitmapFileType
    // are all refused with the file closed.
    if (length < kBitmapFileHeaderSize || _lread(f, header, kBitmapFileHeaderSize) != kBitmapFileHeaderSize ||
        DibRd16(header) != kBitmapFileType) {
        _lclose(f);
        return nullptr;
    }
    // The block holds everything after the file header; bfOffBits is not read, so the DIB is taken
    // to start right there.
    DWORD rest = static_cast<DWORD>(length) - kBitmapFileHeaderSize;
    HGLOBAL mem = GlobalAlloc(GHND, rest);
    if (!mem) {
        _lclose(f);
        return nullptr;
    }
    char* p = static_cast<char*>(GlobalLock(mem));
    bool complete = true;
    for (DWORD done = 0; done < rest && complete;) {
        // Reads go in pieces of at most 32768 bytes, so a 70000-byte body takes 32768, 32768 and
        // 4464; the first short piece ends the loop.
        UINT piece = rest - done > 32768 ? 32768 : rest - done;
        complete = _lread(f, p + done, piece) == piece;
        done += piece;
    }
    _lclose(f);
    // A short read frees the block, so no caller gets a partly filled DIB.
    if (!complete) {
        GlobalUnlock(mem);
        GlobalFree(mem);
        return nullptr;
    }
    // With `locked` the block goes back still locked from the read; otherwise it is unlocked and
    // only the handle is returned.
    if (locked)
        *locked = p;
    else
        GlobalUnlock(mem);
    return mem;
}

}  // namespace

HGLOBAL DIB_ReadFile(char* fileName) { return ReadDibFile(fileName, nullptr); }

char* DIB_ReadFileLocked(char* fileName) {
    char* p = nullptr;
    return ReadDibFile(fileName, &p) ? p : nullptr;
}

int DIB_SaveFile(char* dib, char* fileName) {
    // Only info-header DIBs are written; core headers, null arguments and a file that cannot be
    // opened return 0.
    if (!dib || !fileName || DibRd32(dib) != kBitmapInfoHeaderSize) return 0;
    OFSTRUCT of;
    HFILE f = OpenFile(fileName, &of, OF_CREATE | OF_READWRITE);
    if (f == HFILE_ERROR) return 0;
    DWORD compression = DibRd32(dib + bih::biCompression);
    DWORD image;
    // RLE images keep their stored size, as it cannot be computed from the dimensions.
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        image = DibRd32(dib + bih::biSizeImage);
    } else {
        int64_t bits = DibRd16(dib + bih::biBitCount);
        int64_t width = static_cast<int32_t>(DibRd32(dib + bih::biWidth));
        int64_t height = static_cast<int32_t>(DibRd32(dib + bih::biHeight));
        // 32-bit arithmetic as the file format has it: absurd headers wrap, never overflow.
        uint64_t stride = static_cast<uint64_t>((bits * width + 31) / 32 * 4);
        // For 24 bits, width 101 and height 50: (2424 + 31) / 32 * 4 = 304 bytes a row, 15200 in
        // all, written back into the caller's header.
        image = static_cast<DWORD>(stride * static_cast<uint64_t>(height));
        DibWr32(dib + bih::biSizeImage, image);
    }
    // The table is counted at 4 bytes an entry, and the pixels follow it directly in the file.
    DWORD table = DWORD(DIBNumColors(dib)) * 4;
    DWORD offset = kBitmapFileHeaderSize + kBitmapInfoHeaderSize + table;
    unsigned char header[kBitmapFileHeaderSize];
    DibWr16(header, kBitmapFileType);
    DibWr32(header + 2, offset + image);
    DibWr16(header + 6, 0);
    DibWr16(header + 8, 0);
    DibWr32(header + 10, offset);
    // Header, table and pixels go out in one write from the start of the DIB, so they must lie
    // contiguously in that order.
    long body = static_cast<long>(kBitmapInfoHeaderSize + table + image);
    bool ok = _lwrite(f, reinterpret_cast<const char*>(header), kBitmapFileHeaderSize) == kBitmapFileHeaderSize &&
              _hwrite(f, dib, body) == body;
    _lclose(f);
    return ok ? 1 : 0;
}

int DIB_SaveFile(void* dibHandle, char* dib, char* fileName) {
    // With a handle its locked address is written and `dib` is ignored.
    if (!dibHandle) return DIB_SaveFile(dib, fileName);
    int ok = DIB_SaveFile(static_cast<char*>(GlobalLock(dibHandle)), fileName);
    GlobalUnlock(dibHandle);
    return ok;
}

HGLOBAL DIB_FromDunmere(unsigned char* thumbnail) {
    if (!thumbnail) return nullptr;
    // Calls share the static buffer; the caller's bytes are only read.
    std::memcpy(g_thumb, thumbnail, kThumbBytes);
    constexpr int stride = kThumbW * 3;
    HGLOBAL mem = GlobalAlloc(GHND, kBitmapInfoHeaderSize + stride * kThumbH);
    if (!mem) return nullptr;
    char* dib = static_cast<char*>(GlobalLock(mem));
    DibWr32(dib + bih::biSize, kBitmapInfoHeaderSize);
    DibWr32(dib + bih::biWidth, kThumbW);
    DibWr32(dib + bih::biHeight, kThumbH);
    DibWr16(dib + bih::biPlanes, 1);
    DibWr16(dib + bih::biBitCount, 24);
    DibWr32(dib + bih::biCompression, BI_RGB);
    DibWr32(dib + bih::biSizeImage, stride * kThumbH);
    uint8_t* bits = reinterpret_cast<uint8_t*>(dib + kBitmapInfoHeaderSize);
    for (int r = 0; r < kThumbH; ++r) {
        const unsigned char* in = g_thumb + r * kThumbW * 2;
        // Thumbnail row 0 is the top, stored as the DIB's last row because the positive height
        // makes it bottom-up.
        uint8_t* out = bits + (kThumbH - 1 - r) * stride;
        for (int pair = 0; pair < kThumbW / 2; ++pair) {
            // Each four bytes give two pixels: bytes 0 and 2 are the shared chroma, used as read,
            // bytes 1 and 3 the two lumas, each offset by 128.
            float u = in[4 * pair], v = in[4 * pair + 2];
            float ys[2] = {float(in[4 * pair + 1] + 128), float(in[4 * pair + 3] + 128)};
            for (int k = 0; k < 2; ++k) {
                float y = ys[k];
                uint8_t* px = out + (2 * pair + k) * 3;
                // Stored blue, green, red, the byte order of 24-bit DIB pixels.
                px[0] = ClampByte(y + 1.772f * u);
                px[1] = ClampByte(y - 0.34414f * u - 0.71414f * v);
                px[2] = ClampByte(y + 1.402f * v);
            }
        }
    }
    GlobalUnlock(mem);
    return mem;
}

HGLOBAL DIB_ResamplePacked(const char* src, unsigned short width, unsigned short height) {
    if (!src) return nullptr;
    char* s = const_cast<char*>(src);
    const int W = static_cast<int>(DIBWidth(s)), H = static_cast<int>(DIBHeight(s));
    const int bits = DibRd16(src + bih::biBitCount);
    // Other bit counts, and sources of no size or with a negative (top-down) height, return
    // nullptr.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    if (W <= 0 || H <= 0) return nullptr;
    const int W2 = width, H2 = height;
    // Rows pad to 4 bytes: width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32. A requested size of
    // 0 yields a DIB with no pixels.
    const DWORD stride = static_cast<DWORD>((int64_t(W2) * bits + 31) / 32 * 4);
    const DWORD image = stride * static_cast<DWORD>(H2);
    // Only 8-bit DIBs carry a table, copied as 256 four-byte entries from just past the source
    // header.
    const DWORD colours = bits == 8 ? 256 : 0;
    HGLOBAL mem = GlobalAlloc(GHND, kBitmapInfoHeaderSize + 4 * colours + image);
    if (!mem) return nullptr;
    char* d = static_cast<char*>(GlobalLock(mem));
    DibWr32(d + bih::biSize, kBitmapInfoHeaderSize);
    DibWr32(d + bih::biWidth, static_cast<DWORD>(W2));
    DibWr32(d + bih::biHeight, static_cast<DWORD>(H2));
    DibWr16(d + bih::biPlanes, 1);
    DibWr16(d + bih::biBitCount, static_cast<WORD>(bits));
    DibWr32(d + bih::biCompression, BI_RGB);
    DibWr32(d + bih::biSizeImage, image);
    DibWr32(d + bih::biXPelsPerMeter, DibRd32(src + bih::biXPelsPerMeter));
    DibWr32(d + bih::biYPelsPerMeter, DibRd32(src + bih::biYPelsPerMeter));
    DibWr32(d + bih::biClrUsed, colours);
    DibWr32(d + bih::biClrImportant, colours);
    if (colours) std::memcpy(d + kBitmapInfoHeaderSize, src + DibRd32(src), 4 * colours);

    const uint8_t* sbits = reinterpret_cast<const uint8_t*>(FindDIBBits(s));
    const int64_t sstride = (int64_t(W) * bits + 31) / 32 * 4;
    uint8_t* dbits = reinterpret_cast<uint8_t*>(d + kBitmapInfoHeaderSize + 4 * colours);
    const float ry = float(H2) / float(H), rx = float(W2) / float(W);
    const int channels = bits == 24 ? 3 : 1;
    if (W2 == W && H2 == H) {
        // Both factors are exactly 1: every sample lands on its own source
        // pixel (fx = fy = 0), so the rows copy through unchanged.
        const int64_t used = bits == 24 ? int64_t(W) * 3 : W;
        for (int i = 0; i < H2; ++i) std::memcpy(dbits + int64_t(i) * stride, sbits + int64_t(i) * sstride, used);
        GlobalUnlock(mem);
        return mem;
    }
    for (int i = 0; i < H2; ++i) {
        // Each target pixel maps back by the scale: shrinking 100 rows to 50 gives ry 0.5, so row
        // 10 samples source row 20 with fy 0; growing 3 rows to 6 gives ry 2, so row 3 samples y
        // 1.5, halfway between rows 1 and 2.
        float y = float(i) / ry;
        int y0 = static_cast<int>(y);
        float fy = y - float(y0);
        uint8_t* drow = dbits + int64_t(i) * stride;
        for (int j = 0; j < W2; ++j) {
            float x = float(j) / rx;
            int x0 = static_cast<int>(x);
            float fx = x - float(x0);
            const uint8_t* rowA = sbits + int64_t(y0) * sstride;
            // On the last column or row the neighbours fall back onto the pixel itself, so reads
            // stay inside the image and the edge repeats.
            bool edge = x0 + 1 >= W || y0 + 1 >= H;
            const uint8_t* rowD = edge ? rowA : rowA + sstride;
            int xa = x0 * channels, xc = edge ? xa : xa + channels;
            for (int k = 0; k < channels; ++k) {
                float A = rowA[xa + k], C = rowA[xc + k], D = rowD[xa + k], B = rowD[xc + k];
                float top = A + fx * (C - A);
                float bottom = D + fx * (B - D);
                float value = top + (bottom - top) * fy;
                // A convex mix of byte values stays within 0..255, so adding 0.5 rounds to nearest
                // without leaving the byte range.
                drow[j * channels + k] = static_cast<uint8_t>(static_cast<int>(value + 0.5f));
            }
        }
    }
    GlobalUnlock(mem);
    return mem;
}

HGLOBAL DIB_Resample(HGLOBAL dib, unsigned short width, unsigned short height) {
    // A null handle, or a failed lock giving a null source, yields nullptr.
    if (!dib) return nullptr;
    const char* src = static_cast<const char*>(GlobalLock(dib));
    HGLOBAL out = DIB_ResamplePacked(src, width, height);
    GlobalUnlock(dib);
    return out;
}
