// Fuzzes DIB_ReadFile with arbitrary files; what it returns is then saved
// again when it holds at least a whole header, as a caller would.
#include <cstddef>
#include <cstdint>

#include "dib/dib.h"
#include "fuzz/datasource/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path root = FuzzMachineRoot();
    FuzzWriteFile(root / "in.bmp", data, size);
    char in[] = "C:\\in.bmp";
    HGLOBAL h = DIB_ReadFile(in);
    if (!h) return 0;
    size_t got = GlobalSize(h);
    if (got != size - 14) __builtin_trap();  // the whole rest of the file, nothing else
    char* dib = static_cast<char*>(GlobalLock(h));
    if (got >= 40 && DibRd32(dib) == 40) {
        // Only bitmaps whose header matches their bytes are saved back.
        int64_t w = static_cast<int32_t>(DibRd32(dib + bih::biWidth));
        int64_t hgt = static_cast<int32_t>(DibRd32(dib + bih::biHeight));
        int64_t bits = DibRd16(dib + bih::biBitCount);
        DWORD comp = DibRd32(dib + bih::biCompression);
        bool plausible = w >= 0 && hgt >= 0 && w < (1 << 20) && hgt < (1 << 20) && bits <= 64;
        int64_t need = plausible ? 40 + int64_t(DIBNumColors(dib)) * 4 + (bits * w + 31) / 32 * 4 * hgt : 0;
        if (comp != BI_RLE8 && comp != BI_RLE4 && plausible && need <= int64_t(got)) {
            char out[] = "C:\\out.bmp";
            DIB_SaveFile(dib, out);
        }
    }
    GlobalUnlock(h);
    GlobalFree(h);
    return 0;
}
