// The camera file reader: a bitmap file (or a bare bitmap header and its
// pixels) into one moveable global block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "datasource/twain_source.h"
#include "dib/dib.h"

namespace {

// Reads exactly `bytes` bytes, false when the file has fewer.
bool ReadAll(HFILE file, void* buffer, UINT bytes) { return _lread(file, buffer, bytes) == bytes; }

}  // namespace

// Returns a moveable global block laid out as a 40-byte info header, a colour table with 4-byte
// entries, and then the pixels. It returns null when the file cannot be opened, its headers fail
// the checks, or memory runs out. The caller owns the block.
HGLOBAL DS_ReadCameraFile(const char* fileName) {
    if (!fileName) return nullptr;
    OFSTRUCT of{};
    HFILE file = OpenFile(fileName, &of, OF_READ);
    if (file == HFILE_ERROR) return nullptr;
    // The file size bounds every size the headers claim, below.
    const LONG fileSize = _llseek(file, 0, FILE_END);
    _llseek(file, 0, FILE_BEGIN);

    uint8_t fileHeader[kBitmapFileHeaderSize] = {};
    LONG start = 0;
    int64_t pixelOffset = 0;
    // Without the file type, pixelOffset stays 0, which later means the pixels follow straight
    // after the colour table.
    if (ReadAll(file, fileHeader, sizeof fileHeader) && DibRd16(fileHeader) == kBitmapFileType) {
        start = kBitmapFileHeaderSize;
        pixelOffset = DibRd32(fileHeader + 10);
    } else {
        _llseek(file, 0, FILE_BEGIN);  // a bare bitmap header
    }

    uint8_t header[kBitmapInfoHeaderSize] = {};
    const UINT got = _lread(file, header, sizeof header);
    const uint32_t headerSize = got >= 4 ? DibRd32(header) : 0;
    bool core = false;
    // A 12-byte core header is rewritten in place as a 40-byte info header.
    if (headerSize == 12 && got >= 12) {
        // A core header's 16-bit fields, widened; the rest of the 40 bytes were
        // the colour table.
        const uint16_t width = DibRd16(header + 4), height = DibRd16(header + 6);
        const uint16_t planes = DibRd16(header + 8), bits = DibRd16(header + 10);
        std::memset(header, 0, sizeof header);
        DibWr32(header + bih::biSize, kBitmapInfoHeaderSize);
        DibWr32(header + bih::biWidth, width);
        DibWr32(header + bih::biHeight, height);
        DibWr16(header + bih::biPlanes, planes);
        DibWr16(header + bih::biBitCount, bits);
        // All 40 bytes were read, so the file goes back to just past the 12-byte core header,
        // where its colour table starts.
        _llseek(file, start + 12, FILE_BEGIN);
        core = true;
    } else if (headerSize != 40 || got != sizeof header) {
        _lclose(file);
        return nullptr;
    }
    const int64_t width = static_cast<int32_t>(DibRd32(header + bih::biWidth));
    const int64_t height = static_cast<int32_t>(DibRd32(header + bih::biHeight));
    const int bits = DibRd16(header + bih::biBitCount);
    int64_t imageSize = DibRd32(header + bih::biSizeImage);
    if (imageSize == 0) {
        // Rows wider than the whole file are refused below; within that the
        // product cannot overflow.
        const int64_t row = (bits * width + 31) / 32 * 4;
        // -1 marks a refused size, which the check below turns into a null return.
        imageSize = width <= 0 || height <= 0 || row > fileSize || height > fileSize ? -1 : row * height;
    }
    uint32_t colours = DibRd32(header + bih::biClrUsed);
    // With no count given, 1-, 4- and 8-bit images get a full table. Other depths, such as 24-bit,
    // get none.
    if (colours == 0) colours = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    // Core tables hold 3-byte triples and info tables hold 4-byte quads.
    const int64_t entry = core ? 3 : 4;
    const LONG tableAt = _llseek(file, 0, FILE_CURRENT);
    const int64_t pixelsAt = pixelOffset ? pixelOffset : tableAt + colours * entry;
    // A header promising more than the file holds would only allocate
    // memory nothing fills.
    if (imageSize <= 0 || colours * entry > fileSize - tableAt || pixelsAt > fileSize ||
        imageSize > fileSize - pixelsAt) {
        _lclose(file);
        return nullptr;
    }
    DibWr32(header + bih::biSizeImage, static_cast<uint32_t>(imageSize));
    DibWr32(header + bih::biClrUsed, colours);

    // The block always holds 4-byte entries. Core triples are copied into the first three bytes of
    // each entry, and GHND's zero fill leaves the fourth byte zero.
    const size_t headAndTable = kBitmapInfoHeaderSize + size_t(colours) * 4;
    HGLOBAL block = GlobalAlloc(GHND, headAndTable);
    if (!block) {
        _lclose(file);
        return nullptr;
    }
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    std::memcpy(p, header, sizeof header);
    std::vector<uint8_t> table(size_t(colours) * entry);
    _lread(file, table.data(), static_cast<UINT>(table.size()));
    for (uint32_t i = 0; i < colours; ++i)
        std::memcpy(p + kBitmapInfoHeaderSize + i * 4, table.data() + i * entry, static_cast<size_t>(entry));
    GlobalUnlock(block);
    // With a file header, the pixels are read from its stated offset. Otherwise reading goes on
    // straight after the colour table.
    if (pixelOffset) _llseek(file, static_cast<LONG>(pixelOffset), FILE_BEGIN);

    // The block grows with zero fill, so pixels a short file leaves unread stay zero.
    HGLOBAL grown = GlobalReAlloc(block, headAndTable + static_cast<size_t>(imageSize), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!grown) {
        GlobalFree(block);
        _lclose(file);
        MessageBoxA(nullptr, "Allociation Failed.", "Duviro Redere", MB_OK);
        return nullptr;
    }
    p = static_cast<uint8_t*>(GlobalLock(grown)) + headAndTable;
    // Reads in pieces of at most 32 KB and stops early at end of file or on a read error.
    for (int64_t left = imageSize; left > 0;) {
        const UINT piece = static_cast<UINT>(std::min<int64_t>(left, 32768));
        const UINT n = _lread(file, p, piece);
        if (n == 0 || n == static_cast<UINT>(HFILE_ERROR)) break;
        p += n;
        left -= n;
    }
    GlobalUnlock(grown);
    _lclose(file);
    return grown;
}
