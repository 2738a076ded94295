// ICM_DECOMPRESS (and ICM_DECOMPRESSEX) on arbitrary frames. The first bytes
// choose the format, sizes, output orientation and registry settings; the
// rest is the frame, in a buffer of exactly its length.
//
// byte 0: bits 0-1 FourCC (RHC1, RHC2, RHS1, RHS2), bit 2 top-down output,
//         bit 3 ICM_DECOMPRESSEX, bit 4 begin a sequence first (else the
//         decompress message negotiates itself, with the format's image size),
//         bit 5 registry settings present
// byte 1: input size (index into the table below)
// byte 2: output size: 0 the input's, else an index into the table
// bytes 3-5: registry contrast (16 bits) and gamma
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decompressor/rhcodec.h"
#include "fuzz/kept_heap.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/windows.h"

namespace {

const LONG kSizes[][2] = {{160, 120}, {176, 144}, {240, 180}, {320, 240}, {352, 288}, {640, 480},
                          {80, 60},   {128, 96},  {256, 180}, {192, 144}, {162, 120}, {640, 482}};
constexpr size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];
const DWORD kFourCCs[4] = {RH_FOURCC_RHC1, RH_FOURCC_RHC2, RH_FOURCC_RHS1, RH_FOURCC_RHS2};
const char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Rhenvale\\GENCAM1";

DWORD_PTR g_instance = 0;

LRESULT Send(UINT msg, const void* p1, LPARAM p2) {
    return DriverProc(g_instance, nullptr, msg, reinterpret_cast<LPARAM>(p1), p2);
}

bool Start() {
    // Almost every input changes the format, and the decompressor then frees
    // and takes its work memory again.
    win32sim::SetGlobalHeap(kept_heap::Take, kept_heap::Give);
    if (DriverProc(0, nullptr, DRV_LOAD, 0, 0) != 1) return false;
    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = ICTYPE_VIDEO;
    open.dwFlags = ICMODE_DECOMPRESS;
    g_instance = static_cast<DWORD_PTR>(DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
    return g_instance != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started || size < 6) return 0;
    const uint8_t mode = data[0];
    const LONG* inSize = kSizes[data[1] % kSizeCount];
    const LONG* outSize = data[2] == 0 ? inSize : kSizes[(data[2] - 1) % kSizeCount];
    regsim::Store& reg = regsim::Store::Machine();
    if (mode & 0x20) {
        reg.SetDword(kKey, "Contrast", static_cast<uint32_t>(data[3] | data[4] << 8));
        reg.SetDword(kKey, "Gamma", data[5]);
    }
    data += 6;
    size -= 6;

    BITMAPINFOHEADER in{};
    in.biSize = 40;
    in.biWidth = inSize[0];
    in.biHeight = inSize[1];
    in.biPlanes = 1;
    in.biBitCount = 12;
    in.biCompression = kFourCCs[mode & 3];
    in.biSizeImage = static_cast<DWORD>(in.biWidth * in.biHeight * 3 / 2);
    BITMAPINFOHEADER out{};
    out.biSize = 40;
    out.biWidth = outSize[0];
    out.biHeight = outSize[1];
    out.biPlanes = 1;
    out.biBitCount = 24;
    out.biCompression = BI_RGB;
    out.biSizeImage = static_cast<DWORD>(out.biWidth * out.biHeight * 3);
    const bool ex = mode & 0x08;
    const bool begin = mode & 0x10;

    ICDECOMPRESSEX exr{};
    exr.lpbiSrc = &in;
    exr.lpbiDst = &out;
    exr.dxSrc = in.biWidth;
    exr.dySrc = in.biHeight;
    exr.dxDst = out.biWidth;
    exr.dyDst = out.biHeight;
    if (begin) {
        if (ex) {
            Send(ICM_DECOMPRESSEX_BEGIN, &exr, sizeof exr);
        } else {
            DriverProc(g_instance, nullptr, ICM_DECOMPRESS_BEGIN, reinterpret_cast<LPARAM>(&in),
                       reinterpret_cast<LPARAM>(&out));
        }
        // Within the sequence the header carries the frame's own length.
        in.biSizeImage = static_cast<DWORD>(size);
    }
    if (mode & 0x04) out.biHeight = -out.biHeight;

    // Frame and output sit at the very end of long-lived blocks, so a read or
    // write past either is caught without fresh large pages every run (which
    // cost most of the run time). Without a begun sequence the decompressor
    // may use the whole image size of the format: the bytes past the frame's
    // are zeros then.
    static std::vector<uint8_t> inBlock(size_t(1) << 20);
    static std::vector<uint8_t> outBlock(static_cast<size_t>(640) * 482 * 3);
    const size_t frameLen = begin ? size : std::max<size_t>(size, in.biSizeImage);
    const size_t outLen = static_cast<size_t>(outSize[0]) * outSize[1] * 3;
    if (frameLen > inBlock.size() || outLen > outBlock.size()) return 0;
    uint8_t* frame = inBlock.data() + inBlock.size() - frameLen;
    if (size) std::memcpy(frame, data, size);
    std::memset(frame + size, 0, frameLen - size);
    // Left as the previous run wrote it: zeroing costs more than a small
    // frame's decoding.
    uint8_t* bits = outBlock.data() + outBlock.size() - outLen;
    if (ex) {
        exr.lpSrc = frame;
        exr.lpDst = bits;
        Send(ICM_DECOMPRESSEX, &exr, sizeof exr);
        Send(ICM_DECOMPRESSEX_END, nullptr, 0);
    } else {
        ICDECOMPRESS ic{0, &in, frame, &out, bits, 0};
        Send(ICM_DECOMPRESS, &ic, sizeof ic);
        Send(ICM_DECOMPRESS_END, nullptr, 0);
    }
    // Each run leaves the records and the registry as it found them, so that
    // its allocations balance (an imbalance makes libFuzzer look for leaks).
    reg.DeleteKey(kKey);
    win32sim::ClearRecords();
    return 0;
}
